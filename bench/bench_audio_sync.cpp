// Sound with the picture: the preview's audio output delay on a PulseAudio server with a null
// sink (started here, as a desktop's sound server stands in for it), the offset between the
// picture's and the sound's paths, and long runs with cards whose audio clock runs fast and
// slow. The preview's own audio graph plays the emulated card, as in the programs.
//
//   bench_audio_sync [--seconds S] [--drift-minutes M] [--drift-ppm P]
// S: length of the latency run (default 20); M: length of each drift run (default 3; the
// drift goal is stated for 30); P: only the card P ppm off (default both, +200 and -200), so
// that two long runs can go side by side.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/NullSurface.h"
#include "emulator/Emulator.h"
#include "platform/media/AudioRendererFilter.h"
#include "platform/media/AvSync.h"
#include "platform/media/MediaGraph.h"
#include "preview/CAnalogDeviceAudioGraph.h"
#include "preview/CAnalogDeviceVideoGraph.h"
#include "preview/CaptureGraphFactory.h"
#include "preview/PreviewMeters.h"
#include "support/NullSoundServer.h"

namespace {

using tarvix::media::AudioOutputReport;
using tarvix::media::AudioRendererFilter;
using tarvix::media::AvSync;
using tarvix::media::AvSyncReport;

constexpr double kLatencyGoalMs = 40.0;
constexpr double kOffsetGoalMs = 20.0;
constexpr double kDriftGoalMs = 5.0;

using tarvix::bench::NullSurface;

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The server's own account of the stream: "Buffer Latency" plus "Sink Latency" of the one
// playing stream, in ms; NaN when pactl cannot tell.
double serverLatencyMs() {
  FILE* p = popen("pactl list sink-inputs 2>/dev/null", "r");
  if (!p) return NAN;
  char line[512];
  double total = 0;
  int found = 0;
  while (fgets(line, sizeof line, p)) {
    double usec = 0;
    if (std::sscanf(line, " Buffer Latency: %lf usec", &usec) == 1 ||
        std::sscanf(line, " Sink Latency: %lf usec", &usec) == 1) {
      total += usec / 1000.0;
      ++found;
    }
  }
  pclose(p);
  return found == 2 ? total : NAN;
}

struct Run {
  AudioOutputReport last;
  std::vector<double> delays;  // one reading a second
  std::vector<AvSyncReport> meetings;  // with the picture: one reading a second
};

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Plays emulated device 1 through the preview's audio graph for `seconds`, and with
// `withPicture` its video graph beside it as a connection runs the two, reading the reports
// every second; `each` sees every reading of the sound.
template <typename Each>
Run playFor(int seconds, bool withPicture, Each each) {
  NullSurface surface;
  PreviewMeters meters;
  auto sync = std::make_shared<AvSync>();
  CAnalogDeviceAudioGraph graph;
  CAnalogDeviceVideoGraph video;
  wchar_t name[256] = L"QX4100 USB";
  wchar_t videoName[256] = L"QX4100 USB";
  PreviewWindow owner;
  owner.surface = &surface;
  Run run;
  graph.SetAvSync(sync);
  video.SetAvSync(sync);
  if (graph.Create(name, 0, owner, OnAudioSamples, &meters) != 1 || graph.Run() != 1) {
    std::fprintf(stderr, "the audio graph did not start\n");
    return run;
  }
  if (withPicture &&
      (video.Create(videoName, 0, owner, OnVideoFrame, &meters) != 1 || video.Run() != 1)) {
    std::fprintf(stderr, "the video graph did not start\n");
    return run;
  }
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto outputs = AudioRendererFilter::activeOutputs();
    if (outputs.empty()) break;
    run.last = outputs.back();
    run.delays.push_back(run.last.delayMs);
    run.meetings.push_back(sync->report(nowSeconds()));
    each(s, run.last);
  }
  video.Close(false);
  graph.Close(false);
  return run;
}

int argValue(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

const char* verdict(bool ok) { return ok ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
  const int latencySeconds = std::max(5, argValue(argc, argv, "--seconds", 20));
  // 0: no drift runs. One minute is the reference point, so a run lasts at least two.
  int driftMinutes = argValue(argc, argv, "--drift-minutes", 3);
  if (driftMinutes > 0) driftMinutes = std::max(2, driftMinutes);
  tarvix::preview::InstallCaptureGraphs();
  tarvix::test::NullSoundServer server;
  if (!server.started()) {
    std::printf("audio sync: no sound server (%s); nothing measured\n", server.why().c_str());
    return 0;
  }
  tarvix::emu::Emulator emulator;
  emulator.install();

  // Latency: the steady delay once the output settled (the first 5 s left out).
  double serverMs = NAN;
  Run steady = playFor(latencySeconds, true, [&](int s, const AudioOutputReport&) {
    if (s == latencySeconds - 1) serverMs = serverLatencyMs();
  });
  const size_t skip = std::min<size_t>(5, steady.delays.size());
  std::vector<double> settled(steady.delays.begin() + skip, steady.delays.end());
  const double latencyMs = median(settled);
  const double worstMs = settled.empty() ? NAN : *std::max_element(settled.begin(), settled.end());

  // Offset: both paths as the card's two graphs measure them, the picture's with its hold.
  std::vector<double> offsets, sounds, pictures, holds;
  for (size_t i = skip; i < steady.meetings.size(); ++i) {
    const AvSyncReport& m = steady.meetings[i];
    offsets.push_back(m.offsetMs());
    sounds.push_back(m.soundMs);
    pictures.push_back(m.pictureMs);
    holds.push_back(m.holdMs);
  }
  const double offsetMs = median(offsets);
  double worstOffsetMs = 0;
  for (double o : offsets) worstOffsetMs = std::fabs(o) > std::fabs(worstOffsetMs) ? o : worstOffsetMs;

  std::printf("\n%-58s %12s %12s %s\n", "audio sync (PulseAudio, null sink)", "figure", "goal", "");
  std::printf("%-58s %9.1f ms %9s    %s\n", "output delay, arrival to playback (median)", latencyMs,
              "<= 40 ms", verdict(latencyMs <= kLatencyGoalMs));
  std::printf("%-58s %9.1f ms %12s\n", "output delay, worst second", worstMs, "");
  std::printf("%-58s %9.1f ms %12s\n", "  the server's account (buffer + sink latency)", serverMs,
              "");
  std::printf("%-58s %9.1f ms %9s    %s\n", "sound behind picture, 1080p60 card (median)",
              offsetMs, "+-20 ms", verdict(std::fabs(offsetMs) <= kOffsetGoalMs));
  std::printf("%-58s %9.1f ms %12s\n", "sound behind picture, worst second", worstOffsetMs, "");
  std::printf("%-58s %9.1f ms %12s\n", "  sound's way from the card", median(sounds), "");
  std::printf("%-58s %9.1f ms %12s\n", "  picture's way from the card, held back included",
              median(pictures), "");
  std::printf("%-58s %9.1f ms %12s\n", "  picture held back", median(holds), "");
  std::printf("%-58s %9d %12s\n", "underruns in the latency run", steady.last.underruns, "0");

  std::fflush(stdout);
  const int onlyPpm = argValue(argc, argv, "--drift-ppm", 0);
  for (int ppm : {200, -200}) {
    if (driftMinutes == 0) break;
    if (onlyPpm != 0 && ppm != onlyPpm) continue;
    tarvix::emu::DeviceIdentity identity;
    identity.audioClockPpm = ppm;
    emulator.setIdentity(1, identity);
    // The opening (a fresh server may take two seconds to start reading) is not the drift's.
    uint64_t skippedAtMinute = 0;
    int underrunsAtMinute = 0;
    const int seconds = driftMinutes * 60;
    Run drift = playFor(seconds, false, [&](int s, const AudioOutputReport& r) {
      if (s == 60) {
        skippedAtMinute = r.skippedFrames;
        underrunsAtMinute = r.underruns;
      }
      if (s % 60 == 0)
        std::fprintf(stderr, "  %+d ppm card, minute %d: delay %.1f ms, drift learnt %+.0f ppm\n",
                     ppm, s / 60, r.delayMs, r.driftPpm);
    });
    // The delay over a few seconds, where a single reading may catch the server's saw-tooth
    // or a moment's stall: the ten seconds up to the first minute, and the last ten.
    const auto tenSecondsTo = [&](size_t end) {
      end = std::min(end, drift.delays.size());
      return median({drift.delays.begin() + (end > 10 ? end - 10 : 0), drift.delays.begin() + end});
    };
    const double change = tenSecondsTo(drift.delays.size()) - tenSecondsTo(60);
    char label[96];
    std::snprintf(label, sizeof label, "%+d ppm card, %d min: delay at end - at 1 min", ppm,
                  driftMinutes);
    std::printf("%-58s %+9.1f ms %9s    %s\n", label, change, "+-5 ms",
                verdict(std::fabs(change) <= kDriftGoalMs &&
                        drift.last.underruns == underrunsAtMinute &&
                        drift.last.skippedFrames == skippedAtMinute));
    std::snprintf(label, sizeof label, "%+d ppm card after 1 min: underruns, samples let go", ppm);
    std::printf("%-58s %d, %lu %12s\n", label, drift.last.underruns - underrunsAtMinute,
                static_cast<unsigned long>(drift.last.skippedFrames - skippedAtMinute), "0, 0");
    std::snprintf(label, sizeof label, "%+d ppm card: the same in the opening minute", ppm);
    std::printf("%-58s %d, %lu\n", label, underrunsAtMinute,
                static_cast<unsigned long>(skippedAtMinute));
    std::snprintf(label, sizeof label, "%+d ppm card: its clock as told at the end", ppm);
    std::printf("%-58s %+9.0f ppm\n", label, drift.last.driftPpm);
    std::fflush(stdout);
  }
  emulator.uninstall();
  return 0;
}
