// The measurements behind the preview: audio levels, the frame counter and the measured rate,
// and the forwarding of samples to the owner's callback.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "preview/CSampleGrabber.h"
#include "preview/PreviewMeters.h"

namespace {

std::vector<uint8_t> stereo(int frames, int16_t left, int16_t right) {
  std::vector<uint8_t> bytes(static_cast<size_t>(frames) * 4);
  for (int i = 0; i < frames; ++i) {
    std::memcpy(&bytes[4 * i], &left, 2);
    std::memcpy(&bytes[4 * i + 2], &right, 2);
  }
  return bytes;
}

// Infinity can't be compared within a tolerance, because inf minus inf is NaN, so an infinite
// level is checked for exact equality and a finite one to within 0.001 dB.
void expectLevel(double expected, double actual) {
  if (std::isinf(expected))
    EXPECT_EQ(expected, actual);
  else
    EXPECT_NEAR(expected, actual, 1e-3);
}

TEST(AudioLevels, MeanAbsoluteAmplitudeInDecibels) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    double left, right;
  };
  // The two extra bytes make a 6-byte buffer; the expected levels are those of the single whole
  // frame, so the trailing half frame must be left out of the mean.
  std::vector<uint8_t> withTail = stereo(1, 16384, -8192);
  withTail.insert(withTail.end(), {0xFF, 0x7F});  // half a frame, ignored
  // Each level is 20·log10(mean |sample| / 32768): 16384 gives 20·log10(0.5) ≈ -6.0206, 8192 gives
  // ≈ -12.0412, and -32768 gives exactly 0 dB. Silence has a mean of zero, and log10(0) is minus
  // infinity. The long case sums 200000 × 32768 ≈ 6.6e9, past the 4.29e9 a 32-bit unsigned holds.
  const Case cases[] = {
      {"half and quarter scale", stereo(480, 16384, -8192), -6.0206, -12.0412},
      {"full negative scale", stereo(16, -32768, -32768), 0.0, 0.0},
      {"silence", stereo(480, 0, 0), -inf, -inf},
      {"six bytes read as one frame", withTail, -6.0206, -12.0412},
      {"left and right kept apart", stereo(100, 0, 32767), -inf, 20 * std::log10(32767.0 / 32768)},
      // More frames than one 32-bit partial sum holds at full scale.
      {"long buffer of full scale", stereo(200000, -32768, 16384), 0.0, -6.0206},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreviewMeters meters;
    // Copied because OnAudioSamples takes a non-const pointer; the case table itself stays
    // untouched.
    std::vector<uint8_t> bytes = c.bytes;
    // The call is expected to return 1 in every case, silence included.
    EXPECT_EQ(1, OnAudioSamples(0, bytes.data(), static_cast<int32_t>(bytes.size()), 1, 0, &meters));
    expectLevel(c.left, meters.audioLevelLeft.load());
    expectLevel(c.right, meters.audioLevelRight.load());
  }
}

TEST(AudioLevels, NoWholeFrameGivesNotANumberAndNoBytesChangeNothing) {
  PreviewMeters meters;
  uint8_t bytes[3] = {1, 2, 3};
  // Lengths 1 to 3 hold no whole 4-byte frame. Each is expected to store NaN in both channels
  // rather than minus infinity, which keeps "nothing measured" apart from silence.
  for (int32_t length : {1, 2, 3}) {
    OnAudioSamples(0, bytes, length, 1, 0, &meters);
    EXPECT_TRUE(std::isnan(meters.audioLevelLeft.load()));
    EXPECT_TRUE(std::isnan(meters.audioLevelRight.load()));
  }
  std::vector<uint8_t> loud = stereo(4, 16384, 16384);
  OnAudioSamples(0, loud.data(), 16, 1, 0, &meters);
  // A zero-length call still returns 1, but it must keep the previous -6.02 dB rather than
  // overwrite it with NaN.
  EXPECT_EQ(1, OnAudioSamples(0, loud.data(), 0, 1, 0, &meters));
  EXPECT_NEAR(-6.0206, meters.audioLevelLeft.load(), 1e-3);
}

TEST(FrameCounting, CountsOnlyWhileTheModelFlagIsSet) {
  PreviewMeters meters;
  meters.countFrames = false;
  // With counting off, the frame is still accepted, yet neither the counter nor the first-frame
  // time moves. The null data pointer means counting must not read the frame's bytes.
  EXPECT_EQ(1, OnVideoFrame(0, nullptr, 100, 1, 0, &meters));
  EXPECT_EQ(0u, meters.frameCounter.load());
  EXPECT_EQ(0, meters.firstFrameTimeMs.load());

  meters.countFrames = true;
  // The clock is read before the frame, so the stamp can only be bounded from below; its exact
  // value depends on when the call runs.
  const int64_t before = WallClockMs();
  OnVideoFrame(0, nullptr, 100, 1, 0, &meters);
  const int64_t stamped = meters.firstFrameTimeMs.load();
  EXPECT_GE(stamped, before);
  OnVideoFrame(0, nullptr, 100, 1, 0, &meters);
  EXPECT_EQ(2u, meters.frameCounter.load());
  EXPECT_EQ(stamped, meters.firstFrameTimeMs.load());  // the first frame's time stays

  // Reset must zero both the counter and the first-frame time, so that the next counted frame
  // stamps a new start.
  meters.resetFrameCount();
  EXPECT_EQ(0u, meters.frameCounter.load());
  EXPECT_EQ(0, meters.firstFrameTimeMs.load());
}

TEST(FrameCounting, MeasuredRateCountsIntervalsOverWholeSeconds) {
  struct Case {
    uint32_t frames;
    int64_t elapsedMs;
    double rate;
  };
  // The rate is (frames − 1) intervals over elapsed whole seconds, floored but at least one. So
  // 301 frames in 10,999 ms is 300 / 10 = 30, and 46 frames in 300 ms is 45 / 1 = 45. Fewer than
  // two frames give 0.
  const Case cases[] = {
      {301, 10'000, 30.0},  // 300 intervals after the first frame
      {61, 1'000, 60.0},    // a 60 fps source, not 61
      {301, 10'999, 30.0},  // part seconds do not count
      {46, 300, 45.0},      // under a second counts as one
      {1, 5'000, 0.0},
      {0, 5'000, 0.0},
  };
  // A large start time checks that only the difference between the two times is used.
  const int64_t first = 1'700'000'000'000;
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(c.rate, MeasuredFrameRate(c.frames, first, first + c.elapsedMs))
        << c.frames << " frames in " << c.elapsedMs << " ms";
  }
}

// What tarvixctl preview reports: 300 frames of a 60 fps source in 5 s are 60 fps, not 74.75.
TEST(FrameCounting, RateOverTheFramesTimeIsExact) {
  // Here the time runs from the first to the last frame in microseconds, with no rounding: (frames
  // − 1) / seconds. 299 gaps of 16,667 us span 4.983433 s, giving 299 / 4.983433 ≈ 59.999, and 250
  // gaps over 5 s give 50.
  struct Case {
    uint32_t frames;
    int64_t firstToLastUs;
    double rate;
  } cases[] = {
      {300, 299 * 16'667, 59.999},  // 60 fps, 300 frames
      {251, 5'000'000, 50.0},       // 50 fps over exactly 5 s
      {2, 40'000, 25.0},
      {1, 0, 0.0},                  // one frame is no interval
      {0, 0, 0.0},
      {10, 0, 0.0},                 // no time passed: no rate rather than infinity
  };
  const int64_t first = 123'456'789;
  for (const Case& c : cases)
    EXPECT_NEAR(c.rate, FrameRateBetween(c.frames, first, first + c.firstToLastUs), 0.001)
        << c.frames << " frames in " << c.firstToLastUs << " us";
}

// Holds the last arguments the grabber forwarded. `answer` is what record returns, so a case can
// choose whether the callback asks for the sample to be emptied.
struct Seen {
  int calls = 0;
  double time = 0;
  const uint8_t* data = nullptr;
  int32_t length = 0, flag = 0, reserved = 0;
  int32_t answer = 1;
};

// Has the callback signature SetCallback takes; the context pointer carries the Seen.
int32_t record(double time, uint8_t* data, int32_t length, int32_t flag, int32_t reserved, void* context) {
  auto* seen = static_cast<Seen*>(context);
  ++seen->calls;
  seen->time = time;
  seen->data = data;
  seen->length = length;
  seen->flag = flag;
  seen->reserved = reserved;
  return seen->answer;
}

TEST(SampleForwarding, HandsOverEachSampleAndEmptiesItOnRequest) {
  struct Case {
    const char* what;
    bool armed;
    int32_t length;
    int32_t answer;
    int calls;
    int32_t lengthAfter;
  };
  // A callback return of 0 is expected to set the sample's length to 0, while any other return
  // keeps it. A zero-length sample never reaches the callback. Without SetCallback, the sample is
  // neither forwarded nor changed.
  const Case cases[] = {
      {"kept", true, 8, 1, 1, 8},
      {"emptied by the callback", true, 8, 0, 1, 0},
      {"empty sample is not handed over", true, 0, 1, 0, 0},
      {"unarmed passes untouched", false, 8, 0, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t payload[8] = {};
    Seen seen;
    seen.answer = c.answer;
    CSampleGrabber grabber;
    if (c.armed) grabber.SetCallback(record, &seen);
    // The sample must wrap `payload` itself, since the forwarded data pointer is expected to equal
    // its address.
    tarvix::media::MediaSample sample(payload, c.length);
    grabber.SampleCB(1.5, sample);
    EXPECT_EQ(c.calls, seen.calls);
    EXPECT_EQ(c.lengthAfter, sample.actualDataLength());
    if (c.calls) {
      EXPECT_EQ(1.5, seen.time);
      EXPECT_EQ(payload, seen.data);
      EXPECT_EQ(c.length, seen.length);
      // The forwarded flag is expected to be 1 and the reserved argument 0, whatever the sample.
      EXPECT_EQ(1, seen.flag);
      EXPECT_EQ(0, seen.reserved);
    }
  }
}

TEST(SampleForwarding, ClearedGrabberCallsNothing) {
  Seen seen;
  CSampleGrabber grabber;
  grabber.SetCallback(record, &seen);
  // Clear must drop the callback set before it, so neither SampleCB nor BufferCB reaches record,
  // and BufferCB returns 0.
  grabber.Clear();
  uint8_t payload[4] = {};
  tarvix::media::MediaSample sample(payload, 4);
  grabber.SampleCB(0, sample);
  EXPECT_EQ(0, grabber.BufferCB(0, payload, 4));
  EXPECT_EQ(0, seen.calls);
}

}  // namespace
