// The preview's sound on a sound server: the output's delay held near its target while the
// card's clock runs fast or slow against the server's, without the output running dry and
// without a sample lost or added beyond what the resampling takes out or puts in. The control
// law is run against a model of the output for hours of simulated time; the renderer itself
// against an emulated card whose clock is skewed, on a null sink of the test's own. And the
// picture waits for its sound: held back by the difference of the two paths, never the sound.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "emulator/EmulatedAudioSource.h"
#include "platform/media/AudioRendererFilter.h"
#include "platform/media/AvSync.h"
#include "platform/media/DriftController.h"
#include "platform/media/MediaGraph.h"
#include "platform/os/ThreadPriority.h"
#include "preview/CAnalogDeviceAudioGraph.h"
#include "preview/CAnalogDeviceVideoGraph.h"
#include "preview/PreviewMeters.h"
#include "support/EmulatorFixture.h"
#include "support/MediaFixtures.h"
#include "support/NullSoundServer.h"

namespace {

using tarvix::emu::EmulatedAudioSource;
using tarvix::media::AudioOutputReport;
using tarvix::media::AudioRendererFilter;
using tarvix::media::AvSync;
using tarvix::media::DriftController;
using tarvix::media::MediaGraph;

// A model of an output fed by a card: the card adds samples at its rate, the output takes them
// at its own in blocks of `blockMs` (the reading saw-tooths by a block), and the correction
// turns the card's samples into fewer or more.
struct OutputModel {
  double cardPpm;
  double delayMs;
  double blockMs = 7.0;  // not a whole number of readings, so the saw-tooth is sampled all over
  double phaseMs = 0;

  // Advances by dt seconds; returns what a reading would show.
  double step(double dt, double correctionPpm) {
    delayMs += 1000.0 * dt * (cardPpm - correctionPpm) * 1e-6;
    phaseMs = std::fmod(phaseMs + 1000.0 * dt, blockMs);
    return delayMs + phaseMs - blockMs / 2;
  }
};

TEST(DriftControl, HoldsTheDelayForHoursWhateverTheCardsClock) {
  struct Case {
    const char* name;
    double cardPpm;
    double startMs;  // the delay the output opened with
  };
  const Case cases[] = {
      {"card on time", 0, 25},
      {"card 200 ppm fast", 200, 25},
      {"card 200 ppm slow", -200, 25},
      {"card 1000 ppm fast, output opened full", 1000, 80},
      {"card 1000 ppm slow, output opened nearly dry", -1000, 5},
  };
  constexpr double kDt = 0.01;  // one reading per 10 ms buffer
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriftController controller;
    const double target = controller.settings().targetMs;
    OutputModel output{c.cardPpm, c.startMs};
    double correction = 0, lowest = 1e9, afterMinute = 0;
    const int steps = static_cast<int>(3 * 3600 / kDt);
    for (int i = 1; i <= steps; ++i) {
      const double reading = output.step(kDt, correction);
      correction = controller.update(i * kDt, reading);
      lowest = std::min(lowest, output.delayMs);
      if (i == static_cast<int>(60 / kDt)) afterMinute = output.delayMs;
      // Past the first minute the delay stays near its target.
      if (i > 60 / kDt) {
        ASSERT_NEAR(output.delayMs, target, 5.0) << "at " << i * kDt << " s";
      }
    }
    EXPECT_GT(lowest, 0.0) << "the output ran dry";
    EXPECT_NEAR(output.delayMs, afterMinute, 5.0);
    EXPECT_NEAR(controller.driftPpm(), c.cardPpm, 5.0) << "the drift learnt is the card's";
    EXPECT_NEAR(controller.clockPpm(), c.cardPpm, 5.0) << "the clocks told apart";
  }
}

// A controller steering a model output, one reading every 10 ms.
struct SteeredOutput {
  DriftController controller;
  OutputModel output;
  double correction = 0;
  int readings = 0;

  SteeredOutput(double cardPpm, double startMs) : output{cardPpm, startMs} {}
  // Runs for `seconds` of simulated time; `each` sees every reading's outcome.
  template <typename Each>
  void run(double seconds, Each each) {
    for (const int end = readings + static_cast<int>(seconds / 0.01); readings < end;) {
      ++readings;
      correction = controller.update(now(), output.step(0.01, correction));
      each();
    }
  }
  void run(double seconds) {
    run(seconds, [] {});
  }
  double now() const { return readings * 0.01; }
};

TEST(DriftControl, TheClockIsToldApartThroughAnOutputThatRanDry) {
  SteeredOutput steered(200, 25);
  steered.run(600);
  ASSERT_NEAR(steered.controller.clockPpm(), 200, 5);
  // The output ran dry and played 20 ms of silence: the delay jumps, and the correction works
  // it off at many times the drift for a few seconds. None of that is the clocks'.
  steered.output.delayMs += 20;
  steered.controller.outputRanDry(steered.now());
  double worst = 0;
  steered.run(120, [&] { worst = std::max(worst, std::fabs(steered.controller.clockPpm() - 200)); });
  EXPECT_LT(worst, 20.0) << "ppm off the card's clock";
}

TEST(DriftControl, AnOutputRestartKeepsTheLearntDrift) {
  SteeredOutput steered(300, 25);
  steered.run(600);
  ASSERT_NEAR(steered.controller.driftPpm(), 300, 10);
  // A new format opens the output afresh, at another delay: the clocks did not change.
  steered.controller.restart();
  steered.output.delayMs = 15;
  EXPECT_NEAR(steered.controller.correctionPpm(), 300, 10);
  steered.run(60);
  EXPECT_NEAR(steered.controller.driftPpm(), 300, 40);
  EXPECT_NEAR(steered.output.delayMs, steered.controller.settings().targetMs, 4.0);
}

// A streaming thread raised while it feeds the sound is put back before its pool hands it other
// work: a video decoder that inherited the sound's priority would starve the rest of the desktop.
TEST(SoundThreads, ARaisedThreadIsPutBackAsItWas) {
  bool raised = false;
  int before = 0, during = 0, after = 0;
  std::thread([&] {
    before = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    raised = tarvix::os::raiseThisThreadForSound();
    during = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    tarvix::os::restoreThisThread();
    after = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  }).join();
  if (!raised) GTEST_SKIP() << "this user may not raise a thread, and no realtime kit answers";
  EXPECT_EQ(tarvix::os::kSoundNiceLevel, during);
  EXPECT_EQ(before, after);
}

// ThreadSanitizer slows every thread several-fold: the stream still runs, so the threads'
// sharing is checked, but its timing then says nothing about the output's.
#ifdef __SANITIZE_THREAD__
constexpr bool kRealTime = false;
#else
constexpr bool kRealTime = true;
#endif

// The process's address space in MB, or -1 where the system does not tell.
double addressSpaceMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stod(line.substr(7)) / 1024.0;
  return -1;
}

// One emulated card playing into the renderer, in a graph of its own.
struct Playback {
  std::shared_ptr<EmulatedAudioSource> source;
  std::shared_ptr<AudioRendererFilter> renderer;
  MediaGraph graph;

  explicit Playback(int clockPpm)
      : source(EmulatedAudioSource::create(1, true, clockPpm)),
        renderer(AudioRendererFilter::create()) {}
  bool start() {
    if (!source || !renderer || !graph.add(*source, "card") || !graph.add(*renderer, "renderer"))
      return false;
    auto out = source->pins();
    auto in = renderer->pins();
    if (out.empty() || in.empty() || !MediaGraph::connectDirect(out[0], in[0])) return false;
    // As the preview runs it: unclocked, every sample rendered on receipt.
    graph.removeClock();
    return graph.run();
  }
};

TEST(AudioOutput, SkewedCardsPlayWithABoundedDelayAndNoSampleLost) {
  tarvix::test::NullSoundServer server;
  if (!server.started()) GTEST_SKIP() << "no sound server to play on: " << server.why();

  // Far more skewed than real cards, so that an uncorrected drift shows within the run: a
  // millisecond of delay gained or lost every second. One card at a time: two streams on one
  // null sink make each other's delay jump.
  for (int ppm : {1000, -1000}) {
    SCOPED_TRACE(std::to_string(ppm) + " ppm");
    const double spaceBefore = addressSpaceMb();
    Playback run(ppm);
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(tarvix::test::waitFor([&] { return run.renderer->report().measured; }, 10));
    ASSERT_EQ("pulse", run.renderer->report().output);
    // The output opens (the server may take a second or two to start taking samples) and its
    // delay comes down to the target; from then on the delay is watched for 45 seconds, in
    // which an uncorrected card would have moved it by 45 ms.
    int nearTarget = 0;  // readings in a row, half a second apart
    for (int i = 0; i < 120 && nearTarget < 4; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const AudioOutputReport r = run.renderer->report();
      nearTarget = std::fabs(r.delayMs - r.targetMs) < 5 ? nearTarget + 1 : 0;
    }
    // Under the thread checker the output cannot keep time; only the sharing is checked there.
    if (kRealTime) {
      ASSERT_EQ(4, nearTarget) << "the delay never settled at its target";
    }
    const AudioOutputReport a = run.renderer->report();
    const uint64_t sentFirst = run.source->framesSent();
    const int overrunsFirst = run.source->overruns();
    std::vector<double> delays;
    for (int tick = 0; tick < 90; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      delays.push_back(run.renderer->report().delayMs);
    }
    const AudioOutputReport b = run.renderer->report();
    // The resampler's rate was corrected many times over: its tables stay small. Left to
    // itself it would keep gigabytes of them, which a machine without overcommit refuses.
    const double spaceGrown = addressSpaceMb() - spaceBefore;
    const uint64_t sent = run.source->framesSent() - sentFirst;
    const int overruns = run.source->overruns() - overrunsFirst;
    run.graph.stop();
    if (!kRealTime) continue;

    // The delay stays held: an output left to itself sits at 80 ms and more. How closely it is
    // held, and for how long, a shared test machine cannot show; bench_audio_sync measures
    // that, and the DriftControl cases hold the controller to it over simulated hours.
    // Medians: the server's own share of the delay jumps now and then as it likes.
    const auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    const double first = median({delays.begin(), delays.begin() + 5});
    const double last = median({delays.end() - 5, delays.end()});
    EXPECT_NEAR(median(delays), b.targetMs, 20);
    EXPECT_NEAR(last, first, 20) << "the delay drifted";
    // A test machine's scheduler starves the output now and then (the bench counts those
    // against its goal of none); an output that cannot keep its delay runs dry far more often.
    EXPECT_LE(b.underruns - a.underruns, 10) << "the output ran dry";
    EXPECT_LE(b.skippedFrames - a.skippedFrames, 100u * 48u) << "samples were let go";
    // The same starved scheduler may hold the card's thread up once or twice; an output that
    // blocks the card holds it up on every buffer.
    EXPECT_LE(overruns, 5) << "the card's samples were held up and lost";
    // Every sample the card sent reached the renderer, but for the few buffers in flight.
    const double in = static_cast<double>(b.framesIn - a.framesIn);
    EXPECT_NEAR(static_cast<double>(sent), in, 5 * 480);
    // The resampling takes samples out or puts them in, never more than the largest
    // correction allows.
    const double removed = in - static_cast<double>(b.framesOut - a.framesOut);
    EXPECT_LE(std::fabs(removed), in * DriftController().settings().maxCorrectionPpm * 1e-6 + 64);
    EXPECT_LT(spaceGrown, 1024.0) << "MB of address space taken while playing";
  }
}

TEST(PictureAndSound, ThePictureWaitsForTheSoundAndNeverTheOtherWayRound) {
  struct Case {
    const char* name;
    double soundMs;      // NaN: no sound output
    double soundAgeS;    // how long ago the sound path last reported
    double pictureMs;    // the frames' way without the hold
    double holdMs;
  };
  const Case cases[] = {
      {"sound later: the picture waits the difference", 45, 0, 19, 26},
      {"sound earlier: the sound is not held back", 10, 0, 19, 0},
      {"sound far too late: the picture waits no longer than the cap", 400, 0, 19,
       AvSync::kMaxHoldMs},
      {"no sound output", NAN, 0, 19, 0},
      {"the sound stopped reporting", 45, 2 * AvSync::kStaleS, 19, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AvSync sync;
    const double now = 100;
    sync.soundLatency(now - c.soundAgeS, c.soundMs);
    for (int frame = 0; frame < 50; ++frame) sync.pictureLatency(now, c.pictureMs);
    EXPECT_NEAR(c.holdMs, sync.holdMs(now), 1e-9);
  }

  // What the report calls the picture's way is what the frames took, hold and all: a hold that
  // did not happen shows as the sound trailing.
  AvSync sync;
  sync.soundLatency(10, 45);
  sync.pictureLatency(10, 19);
  sync.pictureShown(10, 19);
  const tarvix::media::AvSyncReport unheld = sync.report(10);
  EXPECT_NEAR(26, unheld.holdMs, 1e-9);
  EXPECT_NEAR(26, unheld.offsetMs(), 1e-9);
  EXPECT_TRUE(std::isnan(AvSync().report(10).offsetMs())) << "nothing reported, nothing met";
}

class PictureAndSoundOnACard : public tarvix::test::EmulatorTest {};

// One card's two graphs, as a connection runs them, on a sound server: the sound cannot come
// down to the picture's few ms, so the picture is held back to meet it, on a thread of its own
// while the card goes on delivering every frame.
TEST_F(PictureAndSoundOnACard, ThePictureIsHeldBackUntilItsSoundIsHeard) {
  tarvix::test::NullSoundServer server;
  if (!server.started()) GTEST_SKIP() << "no sound server to play on: " << server.why();
  auto sync = std::make_shared<AvSync>();
  tarvix::test::CountingSurface surface(640, 360);
  PreviewWindow owner;
  owner.surface = &surface;
  PreviewMeters meters;
  CAnalogDeviceVideoGraph video;
  CAnalogDeviceAudioGraph audio;
  video.SetAvSync(sync);
  audio.SetAvSync(sync);
  wchar_t videoName[256] = L"QX4100 USB";
  wchar_t audioName[256] = L"QX4100 USB";
  ASSERT_EQ(1, video.Create(videoName, 0, owner, OnVideoFrame, &meters));
  ASSERT_EQ(1, audio.Create(audioName, 0, owner, OnAudioSamples, &meters));
  ASSERT_EQ(1, audio.SetFormat(2, 16, 48000));
  ASSERT_EQ(1, audio.Run());
  ASSERT_EQ(1, video.Run());

  const auto now = [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  // The sound's delay settles at its target once the server plays (a fresh server may first
  // take a couple of seconds).
  const bool met = tarvix::test::waitFor(
      [&] {
        const auto outputs = AudioRendererFilter::activeOutputs();
        return !outputs.empty() &&
               std::fabs(outputs.back().delayMs - outputs.back().targetMs) < 5 &&
               std::isfinite(sync->report(now()).offsetMs());
      },
      30);
  if (kRealTime) {
    ASSERT_TRUE(met) << "the two paths never both reported";
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const uint32_t framesBefore = meters.frameCounter.load();
  const int paintedBefore = surface.frames.load();
  const auto from = std::chrono::steady_clock::now();
  std::vector<double> offsets, holds;
  for (int i = 0; i < 12; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const tarvix::media::AvSyncReport r = sync->report(now());
    offsets.push_back(r.offsetMs());
    holds.push_back(r.holdMs);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  const double counted = meters.frameCounter.load() - framesBefore;
  const double painted = surface.frames.load() - paintedBefore;
  video.Close(false);
  audio.Close(false);
  if (!kRealTime) return;

  std::sort(offsets.begin(), offsets.end());
  std::sort(holds.begin(), holds.end());
  // The sound waits about 35 ms in the output and a card's buffer before it; a frame takes a
  // frame period and a few ms: the picture waits the difference, and the two then meet.
  EXPECT_GT(holds[holds.size() / 2], 10.0) << "the picture was not held back";
  EXPECT_NEAR(0.0, offsets[offsets.size() / 2], 10.0) << "picture and sound do not meet";
  // The hold has a thread of its own: the card is not held up, and every frame is still drawn.
  EXPECT_GT(counted, 0.8 * 60 * seconds) << "the hold held the card's frames up";
  EXPECT_GT(painted, 0.8 * counted) << "held frames were dropped";
}

}  // namespace
