/*
 * Wraps GStreamer pads and elements in owning handles: a Pin holds one pad reference and a
 * MediaFilter holds one element reference, and each releases its reference in its destructor.
 * Queries that get new GStreamer objects (a peer, a parent, a name) either wrap them in a Pin or
 * release them before returning.
 */
#include "platform/media/MediaFilter.h"

#include <gst/gst.h>

#include <utility>

namespace tarvix::media {

Pin::Pin(GstPad* pad) : pad_(pad) {}

Pin::~Pin() {
  if (pad_) gst_object_unref(pad_);
}

// A moved-from Pin holds null, and every member checks for that, so such a Pin does nothing.
Pin::Pin(Pin&& other) noexcept : pad_(std::exchange(other.pad_, nullptr)) {}

Pin& Pin::operator=(Pin&& other) noexcept {
  if (this != &other) {
    if (pad_) gst_object_unref(pad_);
    pad_ = std::exchange(other.pad_, nullptr);
  }
  return *this;
}

bool Pin::isOutput() const { return pad_ && GST_PAD_DIRECTION(pad_) == GST_PAD_SRC; }

std::string Pin::name() const {
  if (!pad_) return {};
  gchar* n = gst_pad_get_name(pad_);
  std::string s = n ? n : "";
  g_free(n);
  return s;
}

std::optional<Pin> Pin::connectedTo() const {
  if (!pad_) return std::nullopt;
  GstPad* peer = gst_pad_get_peer(pad_);
  if (!peer) return std::nullopt;
  return Pin(peer);
}

std::string Pin::filterName() const {
  if (!pad_) return {};
  GstElement* parent = gst_pad_get_parent_element(pad_);
  if (!parent) return {};
  gchar* n = gst_element_get_name(parent);
  std::string s = n ? n : "";
  g_free(n);
  gst_object_unref(parent);
  return s;
}

bool Pin::disconnect() {
  if (!pad_) return false;
  GstPad* peer = gst_pad_get_peer(pad_);
  if (!peer) return false;
  // gst_pad_unlink takes the source pad first, so the argument order follows this pin's direction.
  const bool done = GST_PAD_DIRECTION(pad_) == GST_PAD_SRC ? gst_pad_unlink(pad_, peer)
                                                           : gst_pad_unlink(peer, pad_);
  gst_object_unref(peer);
  return done;
}

MediaFilter::MediaFilter(GstElement* element) : element_(element) {
  // ref_sink takes over a floating reference or adds one to a non-floating element, so the
  // destructor's unref always balances it.
  if (element_) gst_object_ref_sink(element_);
}

MediaFilter::~MediaFilter() {
  if (element_) gst_object_unref(element_);
}

std::string MediaFilter::name() const {
  if (!element_) return {};
  gchar* n = gst_element_get_name(element_);
  std::string s = n ? n : "";
  g_free(n);
  return s;
}

std::vector<Pin> MediaFilter::pins() const {
  std::vector<Pin> result;
  if (!element_) return result;
  GST_OBJECT_LOCK(element_);
  // The object lock keeps the pad list stable while it is walked; each pad gets its own reference
  // for its Pin.
  for (GList* l = GST_ELEMENT_PADS(element_); l; l = l->next)
    result.emplace_back(GST_PAD(gst_object_ref(l->data)));
  GST_OBJECT_UNLOCK(element_);
  return result;
}

}  // namespace tarvix::media
