#include "platform/media/PictureScaler.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>

namespace tarvix::media {
namespace {

// Output lines per band: the band's work planes stay in the cache between the steps.
constexpr int kBandLines = 16;
// Chroma is brought to full width by interpolation, not by doubling: doubled chroma leaves
// steps that the scaler across then samples unevenly.
constexpr libyuv::FilterMode kChroma = libyuv::kFilterBilinear;

const libyuv::YuvConstants* constantsFor(YuvMatrix matrix, bool fullRange) {
  switch (matrix) {
    case YuvMatrix::Bt709: return fullRange ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    case YuvMatrix::Bt2020: return fullRange ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
    case YuvMatrix::Bt601: break;
  }
  return fullRange ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
}

int half(int n) { return (n + 1) / 2; }

// Line `line` of a plane `from` lines high resampled to `to` lines: bilinear between two source
// lines, the centres of both grids aligned (as the framework's scaler samples).
void sampleLine(const uint8_t* plane, int stride, int bytes, int from, int to, int line, uint8_t* out) {
  const double y = std::clamp((line + 0.5) * from / to - 0.5, 0.0, static_cast<double>(from - 1));
  const int y0 = static_cast<int>(y);
  const int y1 = std::min(y0 + 1, from - 1);
  const int weight = static_cast<int>(std::lround((y - y0) * 256.0));
  const uint8_t* a = plane + static_cast<size_t>(y0) * stride;
  const uint8_t* b = plane + static_cast<size_t>(weight >= 256 ? y1 : y0) * stride;
  if (weight <= 0 || weight >= 256 || y0 == y1)
    std::copy(b, b + bytes, out);
  else
    libyuv::InterpolatePlane(a, stride, plane + static_cast<size_t>(y1) * stride, stride, out, bytes,
                             bytes, 1, weight);
}

}  // namespace

bool PictureScaler::toBgrx(const SourcePicture& src, uint8_t* dst, int dstStride, int width,
                           int height) {
  if (width <= 0 || height <= 0 || src.width <= 0 || src.height <= 0) return false;
  const libyuv::YuvConstants* k = constantsFor(src.matrix, src.fullRange);
  const int sw = src.width, sh = src.height;
  if (src.layout == PixelLayout::BGRx)
    return libyuv::ARGBScale(src.plane[0], src.stride[0], sw, sh, dst, dstStride, width, height,
                             libyuv::kFilterBilinear) == 0;

  // The planes as bytes: line width and height of each, and how many there are.
  int bytes[3] = {sw, 0, 0}, lines[3] = {sh, 0, 0}, outLines[3] = {height, 0, 0};
  int planes = 3;
  switch (src.layout) {
    case PixelLayout::YUY2:
    case PixelLayout::UYVY: planes = 1; bytes[0] = 2 * sw; break;
    case PixelLayout::Gray: planes = 1; break;
    case PixelLayout::NV12:
      planes = 2;
      bytes[1] = 2 * half(sw), lines[1] = half(sh), outLines[1] = half(height);
      break;
    case PixelLayout::I420:
      bytes[1] = bytes[2] = half(sw), lines[1] = lines[2] = half(sh);
      outLines[1] = outLines[2] = half(height);
      break;
    case PixelLayout::I422:
      bytes[1] = bytes[2] = half(sw), lines[1] = lines[2] = sh, outLines[1] = outLines[2] = height;
      break;
    case PixelLayout::I444:
      bytes[1] = bytes[2] = sw, lines[1] = lines[2] = sh, outLines[1] = outLines[2] = height;
      break;
    case PixelLayout::BGRx: return false;
  }
  const bool subsampledLines = src.layout == PixelLayout::NV12 || src.layout == PixelLayout::I420;

  // Per band of output lines: the source resampled to the band's lines (plane by plane, at
  // the source's width), converted once to BGRx, and resampled across to the shown width.
  // Scaling the lines first on the YUV bytes is exact for every layout (packed included) and
  // leaves the conversion a fraction of the source's lines; scaling across after it keeps the
  // colour and brightness edges together.
  size_t offsets[4] = {0};
  for (int i = 0; i < planes; ++i)
    offsets[i + 1] = offsets[i] + static_cast<size_t>(bytes[i]) * kBandLines;
  const size_t splitBytes = static_cast<size_t>(sw + 2 * half(sw)) * kBandLines;
  const size_t rgbBytes = static_cast<size_t>(sw) * 4 * kBandLines;
  const size_t need = offsets[planes] + splitBytes + rgbBytes;
  if (work_.size() < need) work_.resize(need);
  uint8_t* band[3] = {work_.data() + offsets[0], work_.data() + offsets[1], work_.data() + offsets[2]};
  uint8_t* split = work_.data() + offsets[planes];
  uint8_t* rgb = split + splitBytes;
  const int rgbStride = sw * 4;

  for (int top = 0; top < height; top += kBandLines) {
    const int n = std::min(kBandLines, height - top);
    for (int i = 0; i < planes; ++i) {
      const bool halved = i > 0 && subsampledLines;
      const int first = halved ? top / 2 : top, count = halved ? half(n) : n;
      for (int j = 0; j < count; ++j)
        sampleLine(src.plane[i], src.stride[i], bytes[i], lines[i], outLines[i], first + j,
                   band[i] + static_cast<size_t>(j) * bytes[i]);
    }
    uint8_t* to = width == sw ? dst + static_cast<size_t>(top) * dstStride : rgb;
    const int toStride = width == sw ? dstStride : rgbStride;
    int r = 0;
    switch (src.layout) {
      case PixelLayout::YUY2:
      case PixelLayout::UYVY: {
        uint8_t* y = split;
        uint8_t* u = y + static_cast<size_t>(sw) * kBandLines;
        uint8_t* v = u + static_cast<size_t>(half(sw)) * kBandLines;
        const auto unpack = src.layout == PixelLayout::YUY2 ? libyuv::YUY2ToI422 : libyuv::UYVYToI422;
        r = unpack(band[0], bytes[0], y, sw, u, half(sw), v, half(sw), sw, n);
        if (r == 0)
          r = libyuv::I422ToARGBMatrixFilter(y, sw, u, half(sw), v, half(sw), to, toStride, k, sw, n,
                                             kChroma);
        break;
      }
      case PixelLayout::Gray:
        r = libyuv::I400ToARGBMatrix(band[0], bytes[0], to, toStride, k, sw, n);
        break;
      case PixelLayout::NV12:
        r = libyuv::NV12ToARGBMatrix(band[0], bytes[0], band[1], bytes[1], to, toStride, k, sw, n);
        break;
      case PixelLayout::I420:
        r = libyuv::I420ToARGBMatrixFilter(band[0], bytes[0], band[1], bytes[1], band[2], bytes[2],
                                           to, toStride, k, sw, n, kChroma);
        break;
      case PixelLayout::I422:
        r = libyuv::I422ToARGBMatrixFilter(band[0], bytes[0], band[1], bytes[1], band[2], bytes[2],
                                           to, toStride, k, sw, n, kChroma);
        break;
      case PixelLayout::I444:
        r = libyuv::I444ToARGBMatrix(band[0], bytes[0], band[1], bytes[1], band[2], bytes[2], to,
                                     toStride, k, sw, n);
        break;
      case PixelLayout::BGRx: break;
    }
    if (r != 0) return false;
    if (width != sw &&
        libyuv::ARGBScale(rgb, rgbStride, sw, n, dst + static_cast<size_t>(top) * dstStride, dstStride,
                          width, n, libyuv::kFilterBilinear) != 0)
      return false;
  }
  return true;
}

}  // namespace tarvix::media
