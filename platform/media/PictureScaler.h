#pragma once
// Colour conversion and scaling of one picture to 32-bit BGRx, with the SIMD rows of libyuv.
// Bilinear: the lines are resampled first, on the YUV bytes, the colour conversion runs on
// those few lines only, and the result is resampled across to the width shown. Done in bands
// of lines, so the work stays in the cache. No GStreamer here, so the elements that use it can
// be measured and tested apart from any graph.

#include <cstdint>
#include <vector>

namespace tarvix::media {

enum class PixelLayout { YUY2, UYVY, NV12, I420, I422, I444, Gray, BGRx };
enum class YuvMatrix { Bt601, Bt709, Bt2020 };

struct SourcePicture {
  PixelLayout layout = PixelLayout::I420;
  int width = 0;
  int height = 0;
  // Packed layouts and BGRx use plane 0 only; NV12 planes 0 (Y) and 1 (interleaved UV).
  const uint8_t* plane[3] = {};
  int stride[3] = {};
  YuvMatrix matrix = YuvMatrix::Bt601;
  bool fullRange = false;  // Y 0 to 255 (JPEG) instead of 16 to 235
};

// One per streaming thread: it keeps its work planes between frames.
class PictureScaler {
 public:
  // Writes `width` x `height` BGRx pixels (the fourth byte 255) at `dst`, `dstStride` bytes a
  // line. False for sizes that are not positive.
  bool toBgrx(const SourcePicture& src, uint8_t* dst, int dstStride, int width, int height);

 private:
  std::vector<uint8_t> work_;  // one band's lines, planes and BGRx at the source's width
};

}  // namespace tarvix::media
