/*
 * Builds each format stage as an outer bin with fixed ghost pads around an inner chain parsed from
 * a description string, which a Chooser picks for a fourcc. make starts with the YUY2 choice;
 * selectFor swaps the inner chain through replaceInner only when the chosen description differs.
 * The ghost pads belong to the outer bin, so links to neighbouring elements survive a swap. A
 * buffer probe on the outer input pad reads the atomic pointer set by passOnlyWhileSeen and drops
 * frames while the preview is not seen.
 */
#include "platform/media/FormatStage.h"

#include <gst/gst.h>

#include <cstring>

#include "platform/media/JpegPreviewDecoder.h"
#include "platform/media/MediaFormat.h"
#include "platform/media/MediaRuntime.h"
#include "platform/media/PreviewScaler.h"
#include "platform/media/ThreadHandoff.h"

namespace tarvix::media {
namespace {

// The formats the own scaler converts; the others (YV12, RGB) go through the framework's.
bool scalerTakes(uint32_t fourcc) {
  switch (fourcc) {
    case kFourccYUY2:
    case kFourccUYVY:
    case kFourccNV12:
    case kFourccI420:
      return true;
    default:
      return false;
  }
}

bool available(const char* element) {
  GstElementFactory* factory = gst_element_factory_find(element);
  if (!factory) return false;
  gst_object_unref(factory);
  return true;
}

bool isRaw(uint32_t fourcc) {
  switch (fourcc) {
    case kFourccYUY2:
    case kFourccUYVY:
    case kFourccNV12:
    case kFourccI420:
    case kFourccYV12:
    case kCompressionRgb:
      return true;
    default:
      return false;
  }
}

// Raw formats get a pass-through identity, so the bin always has an inner element with sink and
// src pads. MJPEG prefers the own decoder when it is registered. Any other code gives nullptr,
// which canShow reports as not showable.
const char* decoderFor(uint32_t fourcc) {
  if (isRaw(fourcc)) return "identity silent=true";
  if (fourcc == kFourccMJPG) return available(kJpegPreviewDecoderElement) ? kJpegPreviewDecoderElement : "jpegdec";
  return nullptr;
}

// The frames take the size the renderer asks for, which already has the picture's shape.
// Both JPEG decoders give planar YUV, which the own scaler takes.
const char* converterFor(uint32_t fourcc) {
  const bool own = available(kPreviewScaleElement);
  if (own && (scalerTakes(fourcc) || fourcc == kFourccMJPG)) return kPreviewScaleElement;
  if (isRaw(fourcc)) return "videoconvertscale add-borders=false";
  if (fourcc == kFourccMJPG) return "videoscale add-borders=false ! videoconvert";
  return nullptr;
}

// With ghost_unlinked_pads TRUE, the parsed chain is wrapped in a bin whose unlinked end pads
// become ghost pads named sink and src, the names retarget looks up. Returns nullptr when the
// description does not parse.
GstElement* makeInner(const char* description) {
  GError* error = nullptr;
  GstElement* inner = gst_parse_bin_from_description(description, TRUE, &error);
  if (error) g_error_free(error);
  return inner;
}

void retarget(GstElement* bin, const char* name, GstElement* inner) {
  GstPad* pad = gst_element_get_static_pad(bin, name);
  GstPad* target = gst_element_get_static_pad(inner, name);
  gst_ghost_pad_set_target(GST_GHOST_PAD(pad), target);
  gst_object_unref(target);
  gst_object_unref(pad);
}

// Drops the frames nobody would see; events (caps among them) pass, so the chain stays ready
// for the next frame that is seen.
GstPadProbeReturn gateFrame(GstPad*, GstPadProbeInfo*, gpointer data) {
  StreamingEntry entry;
  const auto* gate = static_cast<const FormatStage::Gate*>(data);
  const PreviewVisibility* visibility = gate->load(std::memory_order_acquire);
  return !visibility || visibility->previewVisible() ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

}  // namespace

std::shared_ptr<FormatStage> FormatStage::makeDecompressor() { return make(decoderFor); }
std::shared_ptr<FormatStage> FormatStage::makeColourConverter() { return make(converterFor); }

std::shared_ptr<FormatStage> FormatStage::make(Chooser choose) {
  ensureMediaRuntime();
  // Both choosers return a description for YUY2, so the bin has working pads before the capture
  // format is known.
  const char* description = choose(kFourccYUY2);
  GstElement* inner = makeInner(description);
  if (!inner) return nullptr;
  GstElement* bin = gst_bin_new(nullptr);
  gst_bin_add(GST_BIN(bin), inner);
  gst_element_add_pad(bin, gst_ghost_pad_new_no_target("sink", GST_PAD_SINK));
  gst_element_add_pad(bin, gst_ghost_pad_new_no_target("src", GST_PAD_SRC));
  retarget(bin, "sink", inner);
  retarget(bin, "src", inner);
  auto stage = std::make_shared<FormatStage>(bin, inner, choose, description);
  // The gate belongs to the probe, which lives as long as the pad: a streaming thread never
  // reads it after it is gone.
  auto* gate = new Gate(nullptr);
  stage->gate_ = gate;
  GstPad* input = gst_element_get_static_pad(bin, "sink");
  // The probe sits on the outer ghost pad rather than the inner chain, so it stays in place across
  // replaceInner. It sees buffers only, so events still reach the inner chain while frames are
  // dropped. The destroy callback frees the gate when the probe goes away.
  gst_pad_add_probe(input, GST_PAD_PROBE_TYPE_BUFFER, gateFrame, gate,
                    [](gpointer p) { delete static_cast<Gate*>(p); });
  gst_object_unref(input);
  return stage;
}

void FormatStage::passOnlyWhileSeen(const PreviewVisibility* visibility) {
  // The release store pairs with the acquire load in gateFrame, so the streaming thread sees the
  // visibility object fully built once it sees the pointer.
  gate_->store(visibility, std::memory_order_release);
}

FormatStage::FormatStage(GstElement* bin, GstElement* inner, Chooser choose, const char* description)
    : MediaFilter(bin), inner_(inner), choose_(choose), description_(description) {}

bool FormatStage::canShow(uint32_t fourcc) { return decoderFor(fourcc) != nullptr; }

bool FormatStage::selectFor(uint32_t fourcc) {
  const char* description = choose_(fourcc);
  if (!description) return false;
  // Choosers return string constants, so equal text means the same inside is wanted and the
  // running chain is kept.
  if (std::strcmp(description, description_) == 0) return true;
  return replaceInner(description);
}

bool FormatStage::replaceInner(const char* description) {
  // The new chain is built before the old one is touched, so a parse failure leaves the current
  // inside in place and returns false.
  GstElement* next = makeInner(description);
  if (!next) return false;
  GstElement* bin = element();
  gst_element_set_state(inner_, GST_STATE_NULL);
  gst_bin_remove(GST_BIN(bin), inner_);
  gst_bin_add(GST_BIN(bin), next);
  inner_ = next;
  description_ = description;
  retarget(bin, "sink", inner_);
  retarget(bin, "src", inner_);
  // The new chain starts in NULL; syncing brings it to the bin's current state without restarting
  // the rest of the graph.
  gst_element_sync_state_with_parent(inner_);
  return true;
}

}  // namespace tarvix::media
