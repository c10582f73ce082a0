#pragma once
// "tarvixpreviewscale": a GStreamer element that converts the raw formats capture cards and the
// JPEG decoders deliver (YUY2, UYVY, NV12, I420, Y42B, Y444, GRAY8, BGRx) to BGRx at the size the
// renderer asks for, in one step with PictureScaler. Frames of the renderer's format and size
// pass through untouched.
//
// Upstream it offers the renderer's size first, then any size: a decoder in front of it can
// read there how large the picture is shown (see JpegPreviewDecoder).

namespace tarvix::media {

inline constexpr char kPreviewScaleElement[] = "tarvixpreviewscale";

// Registers the element with the process's GStreamer; true when it is available. Called by
// ensureMediaRuntime().
bool registerPreviewScaler();

}  // namespace tarvix::media
