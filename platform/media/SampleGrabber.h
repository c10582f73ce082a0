#pragma once
// The sample grabber: a pass-through filter that hands every buffer flowing through it to its
// owner on the streaming thread.

#include <cstdint>

namespace tarvix::media {

// One buffer as the grabber hands it over. The payload is mapped for reading only and valid
// during the call; shortening the valid length to 0 sends the buffer on empty.
class MediaSample {
 public:
  MediaSample(uint8_t* data, int32_t length) : data_(data), length_(length) {}
  uint8_t* pointer() const { return data_; }
  int32_t actualDataLength() const { return length_; }
  // Only shortening is possible; false for a longer length.
  bool setActualDataLength(int32_t length) {
    if (length < 0 || length > length_) return false;
    length_ = length;
    return true;
  }

 private:
  uint8_t* data_;
  int32_t length_;
};

class SampleGrabberCallback {
 public:
  virtual ~SampleGrabberCallback() = default;
  // Streaming thread. Must not block, allocate or call back into the graph.
  virtual void SampleCB(double sampleTime, MediaSample& sample) = 0;
};

class SampleGrabber {
 public:
  virtual ~SampleGrabber() = default;
  // Only continuous, unbuffered grabbing exists; the other settings are refused.
  virtual bool setOneShot(bool oneShot) = 0;
  virtual bool setBufferSamples(bool buffer) = 0;
  // nullptr stops the calls. Safe while the graph runs: a call that already read the old
  // callback may still be in progress; stop the graph before destroying the callback.
  virtual bool setCallback(SampleGrabberCallback* callback) = 0;
};

}  // namespace tarvix::media
