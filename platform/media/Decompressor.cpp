/*
 * Keeps a bin with two fixed ghost pins, "sink" and "src", around one inner element chosen by
 * capture format: identity for the raw formats decoderFor lists, jpegdec for MJPEG. create starts
 * with identity inside; selectFor maps a fourcc to a factory and, only when that differs from the
 * current one, swaps the element and re-points both pins at it.
 */
#include "platform/media/Decompressor.h"

#include <gst/gst.h>

#include <cstring>

#include "platform/media/MediaFormat.h"
#include "platform/media/MediaRuntime.h"

namespace tarvix::media {
namespace {

// Also the factory innerFactory_ starts at, so a raw format on a fresh bin needs no swap.
constexpr const char* kPassThrough = "identity";

// The element that turns frames of `fourcc` into raw ones; kPassThrough for raw formats,
// nullptr for a compressed format without a decoder here.
const char* decoderFor(uint32_t fourcc) {
  switch (fourcc) {
    case kFourccYUY2:
    case kFourccUYVY:
    case kFourccNV12:
    case kFourccI420:
    case kFourccYV12:
    case kCompressionRgb:
      return kPassThrough;
    case kFourccMJPG:
      return "jpegdec";
    default:
      return nullptr;
  }
}

GstElement* makeInner(const char* factory) {
  GstElement* e = gst_element_factory_make(factory, nullptr);
  // identity is set silent so it does not report on every buffer.
  if (e && std::strcmp(factory, kPassThrough) == 0) g_object_set(e, "silent", TRUE, nullptr);
  return e;
}

void retarget(GstElement* bin, const char* ghost, GstElement* inner, const char* padName) {
  GstPad* pad = gst_element_get_static_pad(bin, ghost);
  GstPad* target = gst_element_get_static_pad(inner, padName);
  gst_ghost_pad_set_target(GST_GHOST_PAD(pad), target);
  gst_object_unref(target);
  gst_object_unref(pad);
}

}  // namespace

std::shared_ptr<Decompressor> Decompressor::create() {
  ensureMediaRuntime();
  GstElement* inner = makeInner(kPassThrough);
  if (!inner) return nullptr;
  GstElement* bin = gst_bin_new(nullptr);
  gst_bin_add(GST_BIN(bin), inner);
  // The pins are made without targets so that retarget can point them at whichever element holds
  // the place.
  gst_element_add_pad(bin, gst_ghost_pad_new_no_target("sink", GST_PAD_SINK));
  gst_element_add_pad(bin, gst_ghost_pad_new_no_target("src", GST_PAD_SRC));
  retarget(bin, "sink", inner, "sink");
  retarget(bin, "src", inner, "src");
  return std::make_shared<Decompressor>(bin, inner);
}

Decompressor::Decompressor(GstElement* bin, GstElement* inner) : MediaFilter(bin), inner_(inner) {}

bool Decompressor::canShow(uint32_t fourcc) { return decoderFor(fourcc) != nullptr; }

bool Decompressor::selectFor(uint32_t fourcc) {
  const char* factory = decoderFor(fourcc);
  if (!factory) return false;
  if (std::strcmp(factory, innerFactory_) == 0) return true;
  return replaceInner(factory);
}

bool Decompressor::replaceInner(const char* factory) {
  GstElement* next = makeInner(factory);
  if (!next) return false;
  GstElement* bin = element();
  // Stopped before removal so it lets go of its stream; a failed makeInner returned earlier and
  // left the old element in place.
  gst_element_set_state(inner_, GST_STATE_NULL);
  gst_bin_remove(GST_BIN(bin), inner_);
  gst_bin_add(GST_BIN(bin), next);
  inner_ = next;
  innerFactory_ = factory;
  retarget(bin, "sink", inner_, "sink");
  retarget(bin, "src", inner_, "src");
  // Brings the newcomer to the bin's current state.
  gst_element_sync_state_with_parent(inner_);
  return true;
}

}  // namespace tarvix::media
