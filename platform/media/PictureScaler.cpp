#include "platform/media/PictureScaler.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

namespace tarvix::media {
namespace {

// Two taps, as the framework's scaler: a preview is at most a few times smaller than the
// frame, and a box filter blurs the edges of a test picture for no gain.
constexpr libyuv::FilterMode kFilter = libyuv::kFilterBilinear;

const libyuv::YuvConstants* constantsFor(YuvMatrix matrix, bool fullRange) {
  switch (matrix) {
    case YuvMatrix::Bt709: return fullRange ? &libyuv::kYuvF709Constants : &libyuv::kYuvH709Constants;
    case YuvMatrix::Bt2020: return fullRange ? &libyuv::kYuvV2020Constants : &libyuv::kYuv2020Constants;
    case YuvMatrix::Bt601: break;
  }
  return fullRange ? &libyuv::kYuvJPEGConstants : &libyuv::kYuvI601Constants;
}

int half(int n) { return (n + 1) / 2; }

struct Planes {
  const uint8_t* p[3];
  int stride[3];
  int width[3];
  int height[3];
};

// `count` planes of the given sizes in `store`.
Planes layOut(std::vector<uint8_t>& store, int count, const int (&w)[3], const int (&h)[3]) {
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += static_cast<size_t>(w[i]) * static_cast<size_t>(h[i]);
  if (store.size() < total) store.resize(total);
  Planes planes{};
  size_t offset = 0;
  for (int i = 0; i < count; ++i) {
    planes.p[i] = store.data() + offset;
    planes.stride[i] = planes.width[i] = w[i];
    planes.height[i] = h[i];
    offset += static_cast<size_t>(w[i]) * static_cast<size_t>(h[i]);
  }
  return planes;
}

uint8_t* writable(const uint8_t* p) { return const_cast<uint8_t*>(p); }

// The same size: one conversion, nothing in between.
bool convertOnly(const SourcePicture& s, const libyuv::YuvConstants* k, uint8_t* dst, int dstStride) {
  const uint8_t* const* p = s.plane;
  const int* st = s.stride;
  const int w = s.width, h = s.height;
  switch (s.layout) {
    case PixelLayout::BGRx: return libyuv::ARGBCopy(p[0], st[0], dst, dstStride, w, h) == 0;
    case PixelLayout::Gray: return libyuv::I400ToARGBMatrix(p[0], st[0], dst, dstStride, k, w, h) == 0;
    case PixelLayout::NV12:
      return libyuv::NV12ToARGBMatrix(p[0], st[0], p[1], st[1], dst, dstStride, k, w, h) == 0;
    case PixelLayout::I420:
      return libyuv::I420ToARGBMatrixFilter(p[0], st[0], p[1], st[1], p[2], st[2], dst, dstStride, k,
                                            w, h, libyuv::kFilterBilinear) == 0;
    case PixelLayout::I422:
      return libyuv::I422ToARGBMatrixFilter(p[0], st[0], p[1], st[1], p[2], st[2], dst, dstStride, k,
                                            w, h, libyuv::kFilterBilinear) == 0;
    case PixelLayout::I444:
      return libyuv::I444ToARGBMatrix(p[0], st[0], p[1], st[1], p[2], st[2], dst, dstStride, k, w, h) == 0;
    case PixelLayout::YUY2:
    case PixelLayout::UYVY:
      break;
  }
  return false;
}

}  // namespace

bool PictureScaler::toBgrx(const SourcePicture& src, uint8_t* dst, int dstStride, int width,
                           int height) {
  if (width <= 0 || height <= 0 || src.width <= 0 || src.height <= 0) return false;
  const libyuv::YuvConstants* k = constantsFor(src.matrix, src.fullRange);
  const bool same = width == src.width && height == src.height;
  const int sw = src.width, sh = src.height;

  if (src.layout == PixelLayout::BGRx) {
    if (same) return convertOnly(src, k, dst, dstStride);
    return libyuv::ARGBScale(src.plane[0], src.stride[0], sw, sh, dst, dstStride, width, height,
                             kFilter) == 0;
  }

  // The source as separate planes at its own sampling; packed and interleaved chroma is
  // split once (libyuv scales planes only).
  Planes in{};
  int count = 3;
  switch (src.layout) {
    case PixelLayout::YUY2:
    case PixelLayout::UYVY: {
      in = layOut(full_, 3, {sw, half(sw), half(sw)}, {sh, sh, sh});
      const auto split = src.layout == PixelLayout::YUY2 ? libyuv::YUY2ToI422 : libyuv::UYVYToI422;
      if (split(src.plane[0], src.stride[0], writable(in.p[0]), in.stride[0], writable(in.p[1]),
                in.stride[1], writable(in.p[2]), in.stride[2], sw, sh) != 0)
        return false;
      if (same) {
        return libyuv::I422ToARGBMatrixFilter(in.p[0], in.stride[0], in.p[1], in.stride[1], in.p[2],
                                              in.stride[2], dst, dstStride, k, sw, sh,
                                              libyuv::kFilterBilinear) == 0;
      }
      break;
    }
    case PixelLayout::NV12: {
      if (same) return convertOnly(src, k, dst, dstStride);
      in = layOut(full_, 3, {0, half(sw), half(sw)}, {0, half(sh), half(sh)});
      libyuv::SplitUVPlane(src.plane[1], src.stride[1], writable(in.p[1]), in.stride[1],
                           writable(in.p[2]), in.stride[2], half(sw), half(sh));
      in.p[0] = src.plane[0];
      in.stride[0] = src.stride[0];
      in.width[0] = sw;
      in.height[0] = sh;
      break;
    }
    case PixelLayout::Gray:
    case PixelLayout::I420:
    case PixelLayout::I422:
    case PixelLayout::I444: {
      if (same) return convertOnly(src, k, dst, dstStride);
      const bool wide = src.layout == PixelLayout::I444;
      const bool tall = src.layout != PixelLayout::I420;
      count = src.layout == PixelLayout::Gray ? 1 : 3;
      for (int i = 0; i < count; ++i) {
        in.p[i] = src.plane[i];
        in.stride[i] = src.stride[i];
        in.width[i] = i == 0 || wide ? sw : half(sw);
        in.height[i] = i == 0 || tall ? sh : half(sh);
      }
      break;
    }
    case PixelLayout::BGRx:
      return false;
  }

  // Every plane goes to the shown size, chroma included: a chroma plane scaled by itself and
  // doubled again would put colour edges up to a pixel off the brightness edges.
  Planes out = layOut(scaled_, count, {width, width, width}, {height, height, height});
  for (int i = 0; i < count; ++i)
    libyuv::ScalePlane(in.p[i], in.stride[i], in.width[i], in.height[i], writable(out.p[i]),
                       out.stride[i], width, height, kFilter);
  if (count == 1) return libyuv::I400ToARGBMatrix(out.p[0], out.stride[0], dst, dstStride, k, width, height) == 0;
  return libyuv::I444ToARGBMatrix(out.p[0], out.stride[0], out.p[1], out.stride[1], out.p[2],
                                  out.stride[2], dst, dstStride, k, width, height) == 0;
}

}  // namespace tarvix::media
