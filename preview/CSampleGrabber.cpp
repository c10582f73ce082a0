/*
 * Relays each sample to an atomically held callback and context. SetCallback and Clear publish and
 * withdraw the pair, while SampleCB and BufferCB read it on the streaming thread.
 */
#include "preview/CSampleGrabber.h"

CSampleGrabber::~CSampleGrabber() { Clear(); }

void CSampleGrabber::SampleCB(double sampleTime, tarvix::media::MediaSample& sample) {
  uint8_t* data = sample.pointer();
  const int32_t length = sample.actualDataLength();
  if (length == 0) return;
  const SampleCallback callback = callback_.load(std::memory_order_acquire);
  if (!callback) return;
  // The callback gets flag 1 and reserved 0; an answer of 0 sets the sample's data length to 0.
  if (callback(sampleTime, data, length, 1, 0, context_.load(std::memory_order_acquire)) == 0)
    sample.setActualDataLength(0);
}

int CSampleGrabber::BufferCB(double sampleTime, uint8_t* buffer, long length) {
  const SampleCallback callback = callback_.load(std::memory_order_acquire);
  // Empty buffers and a cleared callback are skipped; the callback's answer is ignored.
  if (length != 0 && callback)
    callback(sampleTime, buffer, static_cast<int32_t>(length), 1, 0,
             context_.load(std::memory_order_acquire));
  return 0;
}

void CSampleGrabber::SetCallback(SampleCallback callback, void* context) {
  // Context first: a reader that sees the new callback also sees its context.
  context_.store(context, std::memory_order_release);
  callback_.store(callback, std::memory_order_release);
}

void CSampleGrabber::Clear() {
  // Both stores use release order, matching the acquire loads of the readers.
  callback_.store(nullptr, std::memory_order_release);
  context_.store(nullptr, std::memory_order_release);
}
