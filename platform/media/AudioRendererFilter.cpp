#include "platform/media/AudioRendererFilter.h"

#include <gst/gst.h>

#include "platform/media/MediaRuntime.h"

namespace tarvix::media {

std::shared_ptr<AudioRendererFilter> AudioRendererFilter::create() {
  ensureMediaRuntime();
  GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
  GstElement* resample = gst_element_factory_make("audioresample", nullptr);
  GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
  if (!convert || !resample || !sink) {
    for (GstElement* e : {convert, resample, sink})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    return nullptr;
  }
  // The graphs run unclocked; a synchronising sink would only add waiting.
  g_object_set(sink, "sync", FALSE, nullptr);
  GstElement* bin = gst_bin_new(nullptr);
  gst_bin_add_many(GST_BIN(bin), convert, resample, sink, nullptr);
  gst_element_link_many(convert, resample, sink, nullptr);
  GstPad* target = gst_element_get_static_pad(convert, "sink");
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", target));
  gst_object_unref(target);
  return std::make_shared<AudioRendererFilter>(bin);
}

}  // namespace tarvix::media
