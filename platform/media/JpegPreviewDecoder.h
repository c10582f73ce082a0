#pragma once
// "tarvixjpegdec": a GStreamer JPEG decoder (libjpeg-turbo) that decodes at the size shown.
// The DCT can decode at 1/2, 1/4 or 1/8 of the size for a fraction of the work; the decoder
// takes the smallest of those that is not below the size the element after it asks for (read
// from the first structure of its caps, see PreviewScaler), and hands on planar YUV of the
// JPEG's own sampling (I420, Y42B, Y444, GRAY8; BGRx for the rare others), in full range as
// JFIF has it. Without a size asked for it decodes at full size. A corrupt frame is dropped.

namespace tarvix::media {

inline constexpr char kJpegPreviewDecoderElement[] = "tarvixjpegdec";

// Registers the element; true when it is available. Called by ensureMediaRuntime().
bool registerJpegPreviewDecoder();

}  // namespace tarvix::media
