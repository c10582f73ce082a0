#include "preview/PreviewMeters.h"

#include <chrono>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t SteadyClockUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int32_t OnVideoFrame(double, uint8_t*, int32_t, int32_t, int32_t, void* context) {
  auto* meters = static_cast<PreviewMeters*>(context);
  if (!meters || !meters->countFrames.load(std::memory_order_relaxed)) return 1;
  // Only this thread writes the counter while the graph runs, so load-then-store is enough.
  const uint32_t count = meters->frameCounter.load(std::memory_order_relaxed);
  const int64_t now = SteadyClockUs();
  if (count == 0) {
    meters->firstFrameTimeMs.store(WallClockMs(), std::memory_order_relaxed);
    meters->firstFrameUs.store(now, std::memory_order_relaxed);
  }
  meters->lastFrameUs.store(now, std::memory_order_relaxed);
  meters->frameCounter.store(count + 1, std::memory_order_release);
  return 1;
}

void MeasureAudioLevels(const uint8_t* data, int32_t length, double& left, double& right) {
  const int64_t frames = length > 0 ? length / 4 : 0;
  uint64_t sumLeft = 0, sumRight = 0;
  int64_t i = 0;
#if defined(__SSE2__)
  // Four frames per step, without branches. In 16-bit lanes (x ^ s) - s with s = x >> 15 is
  // |x|, read as unsigned so that |-32768| = 32768 fits; widened to 32 bits, the lanes hold
  // left, right, left, right. A block of 65536 frames adds at most 2^30 to a lane.
  constexpr int64_t kBlockFrames = 65536;
  const __m128i zero = _mm_setzero_si128();
  while (i + 4 <= frames) {
    const int64_t blockEnd = i + kBlockFrames < frames ? i + kBlockFrames : frames;
    __m128i sums = zero;
    for (; i + 4 <= blockEnd; i += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 4 * i));
      const __m128i sign = _mm_srai_epi16(v, 15);
      const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(v, sign), sign);
      sums = _mm_add_epi32(sums, _mm_unpacklo_epi16(magnitude, zero));
      sums = _mm_add_epi32(sums, _mm_unpackhi_epi16(magnitude, zero));
    }
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sums);
    sumLeft += static_cast<uint64_t>(lanes[0]) + lanes[2];
    sumRight += static_cast<uint64_t>(lanes[1]) + lanes[3];
  }
#endif
  for (; i < frames; ++i) {
    int16_t s[2];
    std::memcpy(s, data + 4 * i, sizeof s);
    sumLeft += static_cast<uint32_t>(s[0] < 0 ? -static_cast<int32_t>(s[0]) : s[0]);
    sumRight += static_cast<uint32_t>(s[1] < 0 ? -static_cast<int32_t>(s[1]) : s[1]);
  }
  const double n = static_cast<double>(frames);
  left = 20.0 * std::log10(static_cast<double>(sumLeft) / n / 32768.0);
  right = 20.0 * std::log10(static_cast<double>(sumRight) / n / 32768.0);
}

int32_t OnAudioSamples(double, uint8_t* data, int32_t length, int32_t, int32_t, void* context) {
  auto* meters = static_cast<PreviewMeters*>(context);
  if (length == 0 || !meters || !data) return 1;
  double left = 0, right = 0;
  MeasureAudioLevels(data, length, left, right);
  meters->audioLevelLeft.store(left, std::memory_order_relaxed);
  meters->audioLevelRight.store(right, std::memory_order_relaxed);
  return 1;
}

double FrameRateBetween(uint32_t frames, int64_t firstFrameUs, int64_t lastFrameUs) {
  if (frames < 2 || lastFrameUs <= firstFrameUs) return 0.0;
  return static_cast<double>(frames - 1) * 1e6 / static_cast<double>(lastFrameUs - firstFrameUs);
}

double MeasuredFrameRate(uint32_t frames, int64_t firstFrameTimeMs, int64_t nowMs) {
  int64_t elapsed = (nowMs - firstFrameTimeMs) / 1000;
  if (elapsed <= 0) elapsed = 1;
  // The time runs from the first frame: it is the frames after it that fill it.
  const uint32_t intervals = frames > 0 ? frames - 1 : 0;
  return static_cast<double>(intervals) / static_cast<double>(elapsed);
}
