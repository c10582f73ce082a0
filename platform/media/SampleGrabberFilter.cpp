/*
 * Wraps GStreamer's identity element as a sample grabber. A buffer probe on its src pad reads the
 * callback from an atomic slot once per buffer and hands it the mapped payload. setCallback may
 * swap the slot at any time. After the callback, a shortened length trims the buffer before it
 * moves on. The destructor clears the slot before removing the probe.
 */
#include "platform/media/SampleGrabberFilter.h"

#include <gst/gst.h>

#include <limits>

#include "platform/media/MediaRuntime.h"
#include "platform/media/ThreadHandoff.h"

namespace tarvix::media {
namespace {


GstPadProbeReturn onBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  StreamingEntry entry;
  // The probe's data is the filter's callback_ member, given when the probe was added.
  auto* callbackSlot = static_cast<std::atomic<SampleGrabberCallback*>*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  // Acquire pairs with the release stores in setCallback and the destructor.
  SampleGrabberCallback* callback = callbackSlot->load(std::memory_order_acquire);
  if (callback && buffer) {
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      const double time = GST_BUFFER_PTS_IS_VALID(buffer)
                              ? static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND
                              : 0.0;
      // Payloads larger than INT32_MAX are reported as INT32_MAX bytes.
      const int32_t length = map.size > static_cast<gsize>(std::numeric_limits<int32_t>::max())
                                 ? std::numeric_limits<int32_t>::max()
                                 : static_cast<int32_t>(map.size);
      MediaSample sample(map.data, length);
      callback->SampleCB(time, sample);
      const int32_t kept = sample.actualDataLength();
      gst_buffer_unmap(buffer, &map);
      // The buffer may be shared, so make_writable can hand back a copy; storing it in the probe
      // info sends that copy on instead.
      if (kept < length) {
        // An emptied sample still travels on; the gap flag tells downstream it carries nothing.
        buffer = gst_buffer_make_writable(buffer);
        gst_buffer_set_size(buffer, kept);
        if (kept == 0) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_GAP);
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
      }
    }
  }
  // With src unlinked the probe consumes the buffer instead of letting it reach an unlinked pad.
  return gst_pad_is_linked(pad) ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

}  // namespace

std::shared_ptr<SampleGrabberFilter> SampleGrabberFilter::create() {
  ensureMediaRuntime();
  GstElement* identity = gst_element_factory_make("identity", nullptr);
  if (!identity) return nullptr;
  // silent stops identity from building a message for every buffer.
  g_object_set(identity, "silent", TRUE, nullptr);
  return std::make_shared<SampleGrabberFilter>(identity);
}

SampleGrabberFilter::SampleGrabberFilter(GstElement* element) : MediaFilter(element) {
  GstPad* src = gst_element_get_static_pad(element, "src");
  if (src) {
    // probeId_ stays 0 without a src pad or a probe, and setCallback then reports false.
    probeId_ = gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, onBuffer, &callback_, nullptr);
    gst_object_unref(src);
  }
}

SampleGrabberFilter::~SampleGrabberFilter() {
  // Cleared first, so a probe call starting after this sees no callback.
  callback_.store(nullptr, std::memory_order_release);
  GstPad* src = gst_element_get_static_pad(element(), "src");
  if (src) {
    if (probeId_) gst_pad_remove_probe(src, probeId_);
    gst_object_unref(src);
  }
}

bool SampleGrabberFilter::setCallback(SampleGrabberCallback* callback) {
  callback_.store(callback, std::memory_order_release);
  return probeId_ != 0;
}

}  // namespace tarvix::media
