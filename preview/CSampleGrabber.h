#pragma once
// Forwards every sample a graph's sample grabber sees to the owner's SampleCallback.
// A member of its graph and alive exactly as long as it; the framework never owns it.
//
// SampleCB runs on the graph's streaming thread. The callback and its context are set while
// the graph is stopped and cleared after it stopped; they are atomics so that a late reader
// sees either the pair or nothing.

#include <atomic>
#include <cstdint>

#include "common/types.h"
#include "platform/media/SampleGrabber.h"

class CSampleGrabber : public tarvix::media::SampleGrabberCallback {
 public:
  CSampleGrabber() = default;
  ~CSampleGrabber() override;

  // Skips empty samples; empties the sample when the callback answers 0.
  void SampleCB(double sampleTime, tarvix::media::MediaSample& sample) override;
  // The buffer variant; neither graph selects it. Always 0 (success).
  int BufferCB(double sampleTime, uint8_t* buffer, long length);

  void SetCallback(SampleCallback callback, void* context);
  void Clear();
  SampleCallback Callback() const { return callback_.load(std::memory_order_acquire); }

 private:
  std::atomic<SampleCallback> callback_{nullptr};
  std::atomic<void*> context_{nullptr};
};
