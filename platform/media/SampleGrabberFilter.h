#pragma once
// The sample grabber filter: a pass-through element with a buffer probe on its output. With
// its output unconnected it swallows the buffers, so a graph that only grabs keeps running.

#include <atomic>

#include "platform/media/MediaFilter.h"
#include "platform/media/SampleGrabber.h"

namespace tarvix::media {

class SampleGrabberFilter : public MediaFilter, public SampleGrabber {
 public:
  // nullptr when the framework lacks the element.
  static std::shared_ptr<SampleGrabberFilter> create();
  ~SampleGrabberFilter() override;

  SampleGrabber* sampleGrabber() override { return this; }
  bool setOneShot(bool oneShot) override { return !oneShot; }
  bool setBufferSamples(bool buffer) override { return !buffer; }
  bool setCallback(SampleGrabberCallback* callback) override;

  explicit SampleGrabberFilter(GstElement* element);

 private:
  std::atomic<SampleGrabberCallback*> callback_{nullptr};
  unsigned long probeId_ = 0;
};

}  // namespace tarvix::media
