#pragma once
// The sample callbacks the preview hands to a connection, and the values they measure.
//
// OnVideoFrame and OnAudioSamples run on the graphs' streaming threads: they allocate nothing,
// lock nothing and print nothing. Everything they share with the UI thread is in
// PreviewMeters, one lock-free atomic per value; pass the meters as the callbacks' context.

#include <atomic>
#include <cstdint>
#include <limits>

struct PreviewMeters {
  // The frame-count model flag: frames are counted only while it is set.
  std::atomic<bool> countFrames{true};
  std::atomic<uint32_t> frameCounter{0};
  // Wall-clock time of the first counted frame, ms since the epoch; 0 until then.
  std::atomic<int64_t> firstFrameTimeMs{0};
  // Steady-clock times of the first and the latest counted frame, microseconds; 0 until then.
  std::atomic<int64_t> firstFrameUs{0};
  std::atomic<int64_t> lastFrameUs{0};
  // Mean absolute amplitude of each channel of the last buffer, dB relative to 32768:
  // minus infinity for silence, not a number for a buffer without a whole frame.
  std::atomic<double> audioLevelLeft{-std::numeric_limits<double>::infinity()};
  std::atomic<double> audioLevelRight{-std::numeric_limits<double>::infinity()};

  // Before a device is opened, while no graph runs.
  void resetFrameCount() {
    frameCounter.store(0);
    firstFrameTimeMs.store(0);
    firstFrameUs.store(0);
    lastFrameUs.store(0);
  }
};

static_assert(std::atomic<double>::is_always_lock_free);
static_assert(std::atomic<int64_t>::is_always_lock_free);

// Counts one frame (context: PreviewMeters*). Returns 1: the sample is kept.
int32_t OnVideoFrame(double sampleTime, uint8_t* data, int32_t length, int32_t flag,
                     int32_t reserved, void* context);

// Measures both channels of interleaved stereo 16-bit little-endian samples, whatever format
// the graph negotiated; a trailing partial frame is ignored. Context: PreviewMeters*.
int32_t OnAudioSamples(double sampleTime, uint8_t* data, int32_t length, int32_t flag,
                       int32_t reserved, void* context);

// The levels of one buffer, as OnAudioSamples stores them.
void MeasureAudioLevels(const uint8_t* data, int32_t length, double& left, double& right);

// Frames per second since the first frame: the intervals between the counted frames (one
// fewer than the frames) / whole seconds elapsed (1 when none has).
double MeasuredFrameRate(uint32_t frames, int64_t firstFrameTimeMs, int64_t nowMs);

// Frames per second over the time the frames took: the intervals between them / the time
// from the first frame to the last (microseconds). 0 with fewer than two frames. What a
// measurement over seconds reports; the window's once-a-second figure is MeasuredFrameRate.
double FrameRateBetween(uint32_t frames, int64_t firstFrameUs, int64_t lastFrameUs);

// Wall-clock now, ms since the epoch.
int64_t WallClockMs();
// A steady clock, microseconds: for intervals.
int64_t SteadyClockUs();
