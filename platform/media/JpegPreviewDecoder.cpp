/*
 * Defines a GStreamer video decoder subclass that decodes each JPEG buffer with libjpeg-turbo,
 * shrinking the decode by a DCT scaling factor chosen from the size the downstream element asks
 * for. setFormat keeps the input state. handleFrame reads the header, picks the reduction and
 * output format, renegotiates only when these change, then decodes straight into the allocated
 * output frame. The retarget flag links the threads: start and a downstream reconfigure event set
 * it, and the next handleFrame clears it and queries the target size again.
 */
#include "platform/media/JpegPreviewDecoder.h"

#include <gst/gst.h>
#include <gst/video/gstvideodecoder.h>
#include <gst/video/video.h>
#include <turbojpeg.h>

#include <atomic>

#include "platform/media/ThreadHandoff.h"

namespace tarvix::media {
namespace {

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("image/jpeg"));
GstStaticPadTemplate srcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS(GST_VIDEO_CAPS_MAKE("{ I420, Y42B, Y444, GRAY8, BGRx }")));

// GObject instance struct: the parent must come first so the casts to and from GstVideoDecoder
// hold.
struct JpegDecoder {
  GstVideoDecoder parent;
  tjhandle tj;
  // A reference to the input state taken in setFormat, handed to set_output_state as the reference
  // state, and released in stop.
  GstVideoCodecState* input;
  // The size the next element asks for; 0 while not known. Read again after a renegotiation
  // was asked for (the window was resized).
  int targetWidth, targetHeight;
  // Allocated with new in init and deleted in finalize, because GObject does not run C++
  // constructors on the instance struct.
  std::atomic<bool>* retarget;
};

struct JpegDecoderClass {
  GstVideoDecoderClass parent;
};

GType jpegDecoderType();

JpegDecoder* asDecoder(gpointer object) {
  return G_TYPE_CHECK_INSTANCE_CAST(object, jpegDecoderType(), JpegDecoder);
}

// The target is zeroed first, so a failed query, empty or ANY caps, or a width or height that is
// not a fixed int (a range, say) all leave 0. reductionFor turns 0 into full size.
void readTarget(JpegDecoder* self) {
  self->targetWidth = self->targetHeight = 0;
  GstCaps* caps = gst_pad_peer_query_caps(GST_VIDEO_DECODER_SRC_PAD(&self->parent), nullptr);
  if (!caps) return;
  if (!gst_caps_is_empty(caps) && !gst_caps_is_any(caps)) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const GValue* w = gst_structure_get_value(s, "width");
    const GValue* h = gst_structure_get_value(s, "height");
    if (w && h && G_VALUE_HOLDS_INT(w) && G_VALUE_HOLDS_INT(h)) {
      self->targetWidth = g_value_get_int(w);
      self->targetHeight = g_value_get_int(h);
    }
  }
  gst_caps_unref(caps);
}

// 8, 4, 2 or 1: the largest reduction that still gives at least the target size.
int reductionFor(int width, int height, int targetWidth, int targetHeight) {
  // For 1920x1080 aimed at 480x270, d=8 gives 240x135, which is too small. d=4 gives
  // (1920+3)/4=480 and (1080+3)/4=270, both enough, so the result is 4. The rounding up matches
  // TJSCALED.
  if (targetWidth <= 0 || targetHeight <= 0) return 1;
  for (int d : {8, 4, 2})
    if ((width + d - 1) / d >= targetWidth && (height + d - 1) / d >= targetHeight) return d;
  return 1;
}

// Gray wins over the sampling. A non-YCbCr colourspace, or a sampling without a planar match such
// as 4:4:0 or 4:1:1, falls back to BGRx.
GstVideoFormat formatFor(int subsampling, int colourspace) {
  if (colourspace == TJCS_GRAY || subsampling == TJSAMP_GRAY) return GST_VIDEO_FORMAT_GRAY8;
  if (colourspace != TJCS_YCbCr) return GST_VIDEO_FORMAT_BGRx;
  switch (subsampling) {
    case TJSAMP_420: return GST_VIDEO_FORMAT_I420;
    case TJSAMP_422: return GST_VIDEO_FORMAT_Y42B;
    case TJSAMP_444: return GST_VIDEO_FORMAT_Y444;
    default: return GST_VIDEO_FORMAT_BGRx;
  }
}

// Renegotiates only when the format or size differs from the current output state, so a steady
// stream of equal frames costs one state lookup each. Colorimetry is set on the new state before
// negotiate turns it into caps. Returns false when downstream refuses the caps.
bool ensureOutput(JpegDecoder* self, GstVideoFormat format, int width, int height) {
  auto* decoder = GST_VIDEO_DECODER(self);
  GstVideoCodecState* current = gst_video_decoder_get_output_state(decoder);
  const bool same = current && GST_VIDEO_INFO_FORMAT(&current->info) == format &&
                    GST_VIDEO_INFO_WIDTH(&current->info) == width &&
                    GST_VIDEO_INFO_HEIGHT(&current->info) == height;
  if (current) gst_video_codec_state_unref(current);
  if (same) return true;
  GstVideoCodecState* state =
      gst_video_decoder_set_output_state(decoder, format, width, height, self->input);
  if (!state) return false;
  if (format != GST_VIDEO_FORMAT_BGRx) {
    // JFIF: BT.601 in full range.
    state->info.colorimetry.range = GST_VIDEO_COLOR_RANGE_0_255;
    state->info.colorimetry.matrix = GST_VIDEO_COLOR_MATRIX_BT601;
    state->info.colorimetry.transfer = GST_VIDEO_TRANSFER_UNKNOWN;
    state->info.colorimetry.primaries = GST_VIDEO_COLOR_PRIMARIES_UNKNOWN;
  }
  gst_video_codec_state_unref(state);
  return gst_video_decoder_negotiate(decoder);
}

// Start and stop run inside a state change, before the streaming thread starts and after it
// ended: the framework orders them against it.
gboolean start(GstVideoDecoder* decoder) {
  JpegDecoder* self = asDecoder(decoder);
  self->tj = tjInitDecompress();
  // Forces a target query on the first frame after each start.
  self->retarget->store(true);
  markHandOff();
  return self->tj != nullptr;
}

gboolean stop(GstVideoDecoder* decoder) {
  markTakeOver();
  JpegDecoder* self = asDecoder(decoder);
  if (self->tj) tjDestroy(self->tj);
  self->tj = nullptr;
  if (self->input) gst_video_codec_state_unref(self->input);
  self->input = nullptr;
  return TRUE;
}

gboolean setFormat(GstVideoDecoder* decoder, GstVideoCodecState* state) {
  StreamingEntry entry;
  JpegDecoder* self = asDecoder(decoder);
  if (self->input) gst_video_codec_state_unref(self->input);
  self->input = gst_video_codec_state_ref(state);
  return TRUE;
}

gboolean srcEvent(GstVideoDecoder* decoder, GstEvent* event) {
  StreamingEntry entry;
  // A RECONFIGURE from downstream (a new size asked for) only raises the flag; the query runs on
  // the next frame in the streaming thread. The event then goes on to the base class handler.
  if (GST_EVENT_TYPE(event) == GST_EVENT_RECONFIGURE) asDecoder(decoder)->retarget->store(true);
  return GST_VIDEO_DECODER_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(decoder)))
      ->src_event(decoder, event);
}

// GST_VIDEO_DECODER_ERROR counts the error with weight 1. It posts a warning and leaves ret at OK
// until the count passes the decoder's max-errors; past that it posts an error and sets an error
// flow. The frame is dropped either way.
GstFlowReturn dropCorrupt(GstVideoDecoder* decoder, GstVideoCodecFrame* frame, const char* why) {
  GstFlowReturn ret = GST_FLOW_OK;
  GST_VIDEO_DECODER_ERROR(decoder, 1, STREAM, DECODE, ("corrupt JPEG frame"), ("%s", why), ret);
  gst_video_decoder_drop_frame(decoder, frame);
  return ret;
}

GstFlowReturn handleFrame(GstVideoDecoder* decoder, GstVideoCodecFrame* frame) {
  StreamingEntry entry;
  JpegDecoder* self = asDecoder(decoder);
  GstMapInfo in;
  if (!gst_buffer_map(frame->input_buffer, &in, GST_MAP_READ)) return dropCorrupt(decoder, frame, "unreadable");
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(self->tj, in.data, in.size, &width, &height, &subsampling, &colourspace) != 0) {
    gst_buffer_unmap(frame->input_buffer, &in);
    return dropCorrupt(decoder, frame, tjGetErrorStr2(self->tj));
  }
  // exchange reads and clears the flag in one step, so several reconfigure events between frames
  // still cause a single query.
  if (self->retarget->exchange(false)) readTarget(self);
  const int d = reductionFor(width, height, self->targetWidth, self->targetHeight);
  const tjscalingfactor factor{1, d};
  // TJSCALED rounds up: 1920x1080 at 1/4 gives 480x270, and a width of 1279 at 1/2 gives 640.
  const int w = TJSCALED(width, factor), h = TJSCALED(height, factor);
  const GstVideoFormat format = formatFor(subsampling, colourspace);
  if (!ensureOutput(self, format, w, h)) {
    gst_buffer_unmap(frame->input_buffer, &in);
    gst_video_decoder_drop_frame(decoder, frame);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  GstFlowReturn ret = gst_video_decoder_allocate_output_frame(decoder, frame);
  if (ret != GST_FLOW_OK) {
    gst_buffer_unmap(frame->input_buffer, &in);
    gst_video_decoder_drop_frame(decoder, frame);
    return ret;
  }
  GstVideoCodecState* state = gst_video_decoder_get_output_state(decoder);
  GstVideoFrame out;
  const bool mapped = gst_video_frame_map(&out, &state->info, frame->output_buffer, GST_MAP_WRITE);
  gst_video_codec_state_unref(state);
  if (!mapped) {
    gst_buffer_unmap(frame->input_buffer, &in);
    return dropCorrupt(decoder, frame, "output not writable");
  }
  int result;
  // BGRx is decoded as packed pixels into plane 0 with the frame's stride. The planar formats go
  // straight into the frame's own planes, so no copy follows the decode.
  if (format == GST_VIDEO_FORMAT_BGRx) {
    result = tjDecompress2(self->tj, in.data, in.size, static_cast<unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0)),
                           w, GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0), h, TJPF_BGRX, TJFLAG_FASTDCT);
  } else {
    unsigned char* planes[3] = {};
    int strides[3] = {};
    // GRAY8 has one plane and leaves the other two entries null; the bound of 3 keeps the loop
    // inside the arrays.
    for (guint i = 0; i < GST_VIDEO_FRAME_N_PLANES(&out) && i < 3; ++i) {
      planes[i] = static_cast<unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(&out, i));
      strides[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&out, i);
    }
    result = tjDecompressToYUVPlanes(self->tj, in.data, in.size, planes, w, strides, h, TJFLAG_FASTDCT);
  }
  gst_video_frame_unmap(&out);
  gst_buffer_unmap(frame->input_buffer, &in);
  // A warning (a truncated scan, say) still leaves a picture worth showing.
  if (result != 0 && tjGetErrorCode(self->tj) == TJERR_FATAL)
    return dropCorrupt(decoder, frame, tjGetErrorStr2(self->tj));
  return gst_video_decoder_finish_frame(decoder, frame);
}

G_DEFINE_TYPE(JpegDecoder, jpeg_decoder, GST_TYPE_VIDEO_DECODER)

GType jpegDecoderType() { return jpeg_decoder_get_type(); }

void jpegDecoderFinalize(GObject* object) {
  delete asDecoder(object)->retarget;
  G_OBJECT_CLASS(jpeg_decoder_parent_class)->finalize(object);
}

void jpeg_decoder_class_init(JpegDecoderClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = jpegDecoderFinalize;
  auto* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &sinkTemplate);
  gst_element_class_add_static_pad_template(element, &srcTemplate);
  gst_element_class_set_static_metadata(element, "Preview JPEG decoder", "Codec/Decoder/Image",
                                        "Decodes JPEG at the size it is shown", "Tarvix");
  auto* video = GST_VIDEO_DECODER_CLASS(klass);
  video->start = start;
  video->stop = stop;
  video->set_format = setFormat;
  video->handle_frame = handleFrame;
  video->src_event = srcEvent;
}

void jpeg_decoder_init(JpegDecoder* self) {
  // Packetized mode means each input buffer is one whole JPEG, so handleFrame always gets complete
  // images.
  gst_video_decoder_set_packetized(GST_VIDEO_DECODER(self), TRUE);
  self->tj = nullptr;
  self->input = nullptr;
  self->targetWidth = self->targetHeight = 0;
  self->retarget = new std::atomic<bool>(true);
}

}  // namespace

bool registerJpegPreviewDecoder() {
  // A null plugin registers the element for this process only. Rank NONE keeps autoplugging from
  // choosing it, so it runs only where a chain names it.
  return gst_element_register(nullptr, kJpegPreviewDecoderElement, GST_RANK_NONE, jpegDecoderType());
}

}  // namespace tarvix::media
