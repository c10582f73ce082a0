/*
 * Defines a GStreamer video filter that converts the raw input formats to the output format list
 * at the negotiated size in one PictureScaler call. transformCaps offers each input structure with
 * the other side's formats, first at the same size and then at any size. fixateCaps then pulls the
 * size, pixel shape and framerate toward the input's. setInfo records the input's layout, matrix
 * and range in `source` and turns on passthrough when format and size match. transformFrame copies
 * `source`, adds the mapped frame's planes and hands it to the scaler, which lives from instance
 * init to finalize.
 */
#include "platform/media/PreviewScaler.h"

#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include "platform/media/PictureScaler.h"
#include "platform/media/ThreadHandoff.h"

namespace tarvix::media {
namespace {

// Every format here has a case in layoutOf; a format without one would make setInfo refuse the
// caps.
#define TARVIX_RAW_FORMATS "{ YUY2, UYVY, NV12, I420, Y42B, Y444, GRAY8, BGRx }"
// Offered downstream by transformCaps as the only formats the element produces.
#define TARVIX_OUT_FORMATS "{ BGRx, BGRA }"

GstStaticPadTemplate sinkTemplate = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE(TARVIX_RAW_FORMATS)));
GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE(TARVIX_OUT_FORMATS)));

// The GstVideoFilter parent must stay the first member so the GObject casts in asScale work.
struct PreviewScale {
  GstVideoFilter parent;
  PictureScaler* scaler;  // streaming thread only
  SourcePicture source;   // layout, matrix and range of the negotiated input
};

struct PreviewScaleClass {
  GstVideoFilterClass parent;
};

GType previewScaleType();

PreviewScale* asScale(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, previewScaleType(), PreviewScale);
}

// False for any other format, which makes setInfo fail the negotiation.
bool layoutOf(GstVideoFormat format, PixelLayout& layout) {
  switch (format) {
    case GST_VIDEO_FORMAT_YUY2: layout = PixelLayout::YUY2; return true;
    case GST_VIDEO_FORMAT_UYVY: layout = PixelLayout::UYVY; return true;
    case GST_VIDEO_FORMAT_NV12: layout = PixelLayout::NV12; return true;
    case GST_VIDEO_FORMAT_I420: layout = PixelLayout::I420; return true;
    case GST_VIDEO_FORMAT_Y42B: layout = PixelLayout::I422; return true;
    case GST_VIDEO_FORMAT_Y444: layout = PixelLayout::I444; return true;
    case GST_VIDEO_FORMAT_GRAY8: layout = PixelLayout::Gray; return true;
    case GST_VIDEO_FORMAT_BGRx: layout = PixelLayout::BGRx; return true;
    default: return false;
  }
}

// Unknown or unspecified matrices fall back to BT.601.
YuvMatrix matrixOf(GstVideoColorMatrix matrix) {
  switch (matrix) {
    case GST_VIDEO_COLOR_MATRIX_BT709: return YuvMatrix::Bt709;
    case GST_VIDEO_COLOR_MATRIX_BT2020: return YuvMatrix::Bt2020;
    default: return YuvMatrix::Bt601;
  }
}

// The structure with the other side's formats; with `anySize` also any size and shape.
GstStructure* otherSide(const GstStructure* s, const char* formats, bool anySize) {
  // The copy keeps framerate and the other fields; only format, colorimetry, chroma-site and
  // optionally size change.
  GstStructure* o = gst_structure_copy(s);
  GValue list = G_VALUE_INIT;
  g_value_init(&list, GST_TYPE_LIST);
  // Parses the brace list into a GST_TYPE_LIST value; take_value then moves it into the structure,
  // so it is not unset here.
  gst_value_deserialize(&list, formats);
  gst_structure_take_value(o, "format", &list);
  // Dropped so the other side is not bound to the input's colour description.
  gst_structure_remove_fields(o, "colorimetry", "chroma-site", nullptr);
  if (anySize) {
    gst_structure_set(o, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height", GST_TYPE_INT_RANGE, 1,
                      G_MAXINT, nullptr);
    // Only an existing pixel-aspect-ratio is widened, to the range 1/G_MAXINT to G_MAXINT/1.
    if (gst_structure_has_field(o, "pixel-aspect-ratio"))
      gst_structure_set(o, "pixel-aspect-ratio", GST_TYPE_FRACTION_RANGE, 1, G_MAXINT, G_MAXINT, 1,
                        nullptr);
  }
  return o;
}

// The same size first, so that a size both sides can keep is kept, and so that the element
// upstream reads the size shown in the first structure.
GstCaps* transformCaps(GstBaseTransform*, GstPadDirection direction, GstCaps* caps, GstCaps* filter) {
  // For GST_PAD_SINK the given caps are the input and the result describes the output, so output
  // formats are offered; otherwise input formats.
  const char* formats = direction == GST_PAD_SINK ? TARVIX_OUT_FORMATS : TARVIX_RAW_FORMATS;
  GstCaps* sameSize = gst_caps_new_empty();
  GstCaps* anySize = gst_caps_new_empty();
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    const GstStructure* s = gst_caps_get_structure(caps, i);
    GstCapsFeatures* f = gst_caps_get_features(caps, i);
    // Structures with non-system memory features are skipped; a structure without features counts
    // as system memory.
    if (f && !gst_caps_features_is_equal(f, GST_CAPS_FEATURES_MEMORY_SYSTEM_MEMORY)) continue;
    sameSize = gst_caps_merge_structure(sameSize, otherSide(s, formats, false));
    anySize = gst_caps_merge_structure(anySize, otherSide(s, formats, true));
  }
  // gst_caps_merge takes ownership of both and keeps sameSize's structures ahead of anySize's.
  GstCaps* result = gst_caps_merge(sameSize, anySize);
  if (filter) {
    // INTERSECT_FIRST keeps the filter's order in the result.
    GstCaps* cut = gst_caps_intersect_full(filter, result, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(result);
    result = cut;
  }
  return result;
}

// Without a size asked for downstream the frames keep theirs.
GstCaps* fixateCaps(GstBaseTransform*, GstPadDirection direction, GstCaps* caps, GstCaps* othercaps) {
  // Only the first, preferred structure is kept; truncate and make_writable may return new caps,
  // hence the reassignments.
  othercaps = gst_caps_truncate(othercaps);
  othercaps = gst_caps_make_writable(othercaps);
  GstStructure* o = gst_caps_get_structure(othercaps, 0);
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  int w = 0, h = 0;
  // E.g. 1920x1080 input against a width range of 1 to G_MAXINT gives 1920; against 640 to 1280 it
  // gives 1280.
  if (gst_structure_get_int(s, "width", &w)) gst_structure_fixate_field_nearest_int(o, "width", w);
  if (gst_structure_get_int(s, "height", &h)) gst_structure_fixate_field_nearest_int(o, "height", h);
  // Only the output side is steered to BGRx; on the input side gst_caps_fixate picks from the
  // list.
  if (direction == GST_PAD_SINK) gst_structure_fixate_field_string(o, "format", "BGRx");
  if (gst_structure_has_field(o, "pixel-aspect-ratio"))
    gst_structure_fixate_field_nearest_fraction(o, "pixel-aspect-ratio", 1, 1);
  int num = 0, den = 1;
  // Framerate is fixated only when the input carries one as a fraction.
  if (gst_structure_get_fraction(s, "framerate", &num, &den))
    gst_structure_fixate_field_nearest_fraction(o, "framerate", num, den);
  return gst_caps_fixate(othercaps);
}

gboolean setInfo(GstVideoFilter* filter, GstCaps*, GstVideoInfo* in, GstCaps*, GstVideoInfo* out) {
  StreamingEntry entry;
  PreviewScale* self = asScale(filter);
  SourcePicture& src = self->source;
  // Returning FALSE fails the caps negotiation.
  if (!layoutOf(GST_VIDEO_INFO_FORMAT(in), src.layout)) return FALSE;
  src.matrix = matrixOf(in->colorimetry.matrix);
  // Any range other than 0-255, unknown included, is treated as limited range.
  src.fullRange = in->colorimetry.range == GST_VIDEO_COLOR_RANGE_0_255;
  // E.g. BGRx 1280x720 on both sides skips transformFrame even when other fields such as framerate
  // differ.
  const bool same = GST_VIDEO_INFO_FORMAT(in) == GST_VIDEO_INFO_FORMAT(out) &&
                    GST_VIDEO_INFO_WIDTH(in) == GST_VIDEO_INFO_WIDTH(out) &&
                    GST_VIDEO_INFO_HEIGHT(in) == GST_VIDEO_INFO_HEIGHT(out);
  gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(filter), same);
  return TRUE;
}

GstFlowReturn transformFrame(GstVideoFilter* filter, GstVideoFrame* in, GstVideoFrame* out) {
  StreamingEntry entry;
  PreviewScale* self = asScale(filter);
  // A copy, so the per-frame size and plane fields never touch the shared `source`.
  SourcePicture src = self->source;
  src.width = GST_VIDEO_FRAME_WIDTH(in);
  src.height = GST_VIDEO_FRAME_HEIGHT(in);
  // Packed formats fill one plane, NV12 two, the three-plane formats all three; the loop never
  // fills more than three.
  for (guint i = 0; i < GST_VIDEO_FRAME_N_PLANES(in) && i < 3; ++i) {
    src.plane[i] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(in, i));
    src.stride[i] = GST_VIDEO_FRAME_PLANE_STRIDE(in, i);
  }
  // Only plane 0 of the output is written; a false return becomes GST_FLOW_ERROR, which stops the
  // stream.
  if (!self->scaler->toBgrx(src, static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(out, 0)),
                            GST_VIDEO_FRAME_PLANE_STRIDE(out, 0), GST_VIDEO_FRAME_WIDTH(out),
                            GST_VIDEO_FRAME_HEIGHT(out)))
    return GST_FLOW_ERROR;
  return GST_FLOW_OK;
}

// Generates preview_scale_get_type and preview_scale_parent_class, and requires the class_init and
// init functions below.
G_DEFINE_TYPE(PreviewScale, preview_scale, GST_TYPE_VIDEO_FILTER)

GType previewScaleType() { return preview_scale_get_type(); }

void previewScaleFinalize(GObject* object) {
  // The scaler is deleted before chaining up to the parent's finalize.
  delete asScale(object)->scaler;
  G_OBJECT_CLASS(preview_scale_parent_class)->finalize(object);
}

void preview_scale_class_init(PreviewScaleClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = previewScaleFinalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &sinkTemplate);
  gst_element_class_add_static_pad_template(element, &srcTemplate);
  gst_element_class_set_static_metadata(element, "Preview scaler", "Filter/Converter/Video/Scaler",
                                        "Converts capture frames to BGRx at the size shown",
                                        "Tarvix");
  auto* transform = GST_BASE_TRANSFORM_CLASS(klass);
  transform->transform_caps = transformCaps;
  transform->fixate_caps = fixateCaps;
  // With identical caps the base class passes buffers on without calling transformFrame.
  transform->passthrough_on_same_caps = TRUE;
  auto* video = GST_VIDEO_FILTER_CLASS(klass);
  video->set_info = setInfo;
  video->transform_frame = transformFrame;
}

void preview_scale_init(PreviewScale* self) {
  // Each instance gets its own scaler.
  self->scaler = new PictureScaler;
  self->source = SourcePicture{};
}

}  // namespace

bool registerPreviewScaler() {
  // A null plugin registers the element for this process only; GST_RANK_NONE keeps autoplugging
  // from choosing it, so pipelines name it explicitly.
  return gst_element_register(nullptr, kPreviewScaleElement, GST_RANK_NONE, previewScaleType());
}

}  // namespace tarvix::media
