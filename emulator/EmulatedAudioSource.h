#pragma once
// The emulated audio capture function: live stereo 48 kHz S16LE, a 1 kHz tone whose left
// channel is 12 dB louder than its right (a swapped pair shows). Each device's tone is its own:
// device n plays at 1/n of device 1's amplitude (6 dB lower for device 2). One 10 ms buffer, a whole
// number of periods long, is pushed again and again, paced by the wall clock as the card's own
// clock would pace it: a card whose clock runs `clockPpm` fast sends its 480 samples that much
// sooner each time.

#include <algorithm>
#include <atomic>
#include <chrono>

#include "platform/media/MediaFilter.h"
#include "platform/media/StreamConfig.h"

typedef struct _GstBuffer GstBuffer;

namespace tarvix::emu {

class EmulatedAudioSource : public media::MediaFilter, public media::StreamConfig {
 public:
  static constexpr int kRate = 48000;
  static constexpr int kChannels = 2;
  static constexpr int kBits = 16;
  static constexpr int kLeftAmplitude = 16384;  // device 1
  static constexpr int kRightAmplitude = 4096;
  static int leftAmplitude(int deviceNumber) { return kLeftAmplitude / std::max(deviceNumber, 1); }
  static int rightAmplitude(int deviceNumber) { return kRightAmplitude / std::max(deviceNumber, 1); }

  // Without an input signal there is no embedded audio: the source then sends nothing.
  static std::shared_ptr<EmulatedAudioSource> create(int deviceNumber = 1, bool signal = true,
                                                     int clockPpm = 0);
  EmulatedAudioSource(GstElement* appsrc, int deviceNumber, bool signal = true, int clockPpm = 0);
  ~EmulatedAudioSource() override;

  media::StreamConfig* streamConfig() override { return this; }
  bool getAudioFormat(media::AudioFormat& out) override;
  // Only the one format the function has.
  bool setAudioFormat(const media::AudioFormat& format) override;

  // Streaming thread.
  void pushNextBuffer();

  // Samples per channel sent so far, and how many times the source fell more than 100 ms
  // behind (downstream held it up) and skipped ahead: each such skip loses samples, as a
  // real card's capture buffer overflows. Any thread.
  uint64_t framesSent() const { return framesSent_.load(); }
  int overruns() const { return overruns_.load(); }

 private:
  GstBuffer* buffer_ = nullptr;
  const bool signal_;
  const int clockPpm_;
  uint64_t sequence_ = 0;
  // Buffers are due at epoch_ + n periods of the card's clock, counted from the epoch so that
  // rounding never accumulates.
  std::chrono::steady_clock::time_point epoch_{};
  uint64_t sinceEpoch_ = 0;
  std::atomic<uint64_t> framesSent_{0};
  std::atomic<int> overruns_{0};
};

}  // namespace tarvix::emu
