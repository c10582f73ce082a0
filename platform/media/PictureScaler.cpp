#include "platform/media/PictureScaler.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

namespace tarvix::media {
namespace {

// Bilinear: a preview is at most a few times smaller than the frame, where a box filter
// costs more and shows no difference.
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

// Three planes of one picture laid out in `store`, chroma `cw` x `ch`.
struct Planes {
  uint8_t* p[3];
  int stride[3];
};

Planes layOut(std::vector<uint8_t>& store, int width, int height, int cw, int ch) {
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t chroma = static_cast<size_t>(cw) * static_cast<size_t>(ch);
  if (store.size() < luma + 2 * chroma) store.resize(luma + 2 * chroma);
  return {{store.data(), store.data() + luma, store.data() + luma + chroma}, {width, cw, cw}};
}

}  // namespace

bool PictureScaler::toBgrx(const SourcePicture& src, uint8_t* dst, int dstStride, int width,
                           int height) {
  if (width <= 0 || height <= 0 || src.width <= 0 || src.height <= 0) return false;
  const libyuv::YuvConstants* k = constantsFor(src.matrix, src.fullRange);
  const bool same = width == src.width && height == src.height;
  const uint8_t* const* sp = src.plane;
  const int* ss = src.stride;

  switch (src.layout) {
    case PixelLayout::BGRx:
      if (same) return libyuv::ARGBCopy(sp[0], ss[0], dst, dstStride, width, height) == 0;
      return libyuv::ARGBScale(sp[0], ss[0], src.width, src.height, dst, dstStride, width, height,
                               kFilter) == 0;
    case PixelLayout::Gray: {
      if (same) return libyuv::I400ToARGBMatrix(sp[0], ss[0], dst, dstStride, k, width, height) == 0;
      Planes s = layOut(scaled_, width, height, 0, 0);
      libyuv::ScalePlane(sp[0], ss[0], src.width, src.height, s.p[0], s.stride[0], width, height, kFilter);
      return libyuv::I400ToARGBMatrix(s.p[0], s.stride[0], dst, dstStride, k, width, height) == 0;
    }
    case PixelLayout::NV12: {
      if (same)
        return libyuv::NV12ToARGBMatrix(sp[0], ss[0], sp[1], ss[1], dst, dstStride, k, width, height) == 0;
      // Y, then the interleaved chroma: one plane of twice the chroma width.
      Planes s = layOut(scaled_, width, height, 2 * half(width), half(height));
      s.stride[1] = 2 * half(width);
      if (libyuv::NV12Scale(sp[0], ss[0], sp[1], ss[1], src.width, src.height, s.p[0], s.stride[0],
                            s.p[1], s.stride[1], width, height, kFilter) != 0)
        return false;
      return libyuv::NV12ToARGBMatrix(s.p[0], s.stride[0], s.p[1], s.stride[1], dst, dstStride, k,
                                      width, height) == 0;
    }
    case PixelLayout::I420: {
      if (same)
        return libyuv::I420ToARGBMatrix(sp[0], ss[0], sp[1], ss[1], sp[2], ss[2], dst, dstStride, k,
                                        width, height) == 0;
      Planes s = layOut(scaled_, width, height, half(width), half(height));
      if (libyuv::I420Scale(sp[0], ss[0], sp[1], ss[1], sp[2], ss[2], src.width, src.height, s.p[0],
                            s.stride[0], s.p[1], s.stride[1], s.p[2], s.stride[2], width, height,
                            kFilter) != 0)
        return false;
      return libyuv::I420ToARGBMatrix(s.p[0], s.stride[0], s.p[1], s.stride[1], s.p[2], s.stride[2],
                                      dst, dstStride, k, width, height) == 0;
    }
    case PixelLayout::I444: {
      if (same)
        return libyuv::I444ToARGBMatrix(sp[0], ss[0], sp[1], ss[1], sp[2], ss[2], dst, dstStride, k,
                                        width, height) == 0;
      Planes s = layOut(scaled_, width, height, width, height);
      if (libyuv::I444Scale(sp[0], ss[0], sp[1], ss[1], sp[2], ss[2], src.width, src.height, s.p[0],
                            s.stride[0], s.p[1], s.stride[1], s.p[2], s.stride[2], width, height,
                            kFilter) != 0)
        return false;
      return libyuv::I444ToARGBMatrix(s.p[0], s.stride[0], s.p[1], s.stride[1], s.p[2], s.stride[2],
                                      dst, dstStride, k, width, height) == 0;
    }
    case PixelLayout::YUY2:
    case PixelLayout::UYVY:
    case PixelLayout::I422: {
      const uint8_t* p[3] = {sp[0], sp[1], sp[2]};
      int st[3] = {ss[0], ss[1], ss[2]};
      if (src.layout != PixelLayout::I422) {
        // Packed 4:2:2 is split into planes once, at its own size; libyuv scales planes only.
        Planes f = layOut(full_, src.width, src.height, half(src.width), src.height);
        const auto split = src.layout == PixelLayout::YUY2 ? libyuv::YUY2ToI422 : libyuv::UYVYToI422;
        if (split(sp[0], ss[0], f.p[0], f.stride[0], f.p[1], f.stride[1], f.p[2], f.stride[2],
                  src.width, src.height) != 0)
          return false;
        for (int i = 0; i < 3; ++i) {
          p[i] = f.p[i];
          st[i] = f.stride[i];
        }
      }
      if (!same) {
        Planes s = layOut(scaled_, width, height, half(width), height);
        if (libyuv::I422Scale(p[0], st[0], p[1], st[1], p[2], st[2], src.width, src.height, s.p[0],
                              s.stride[0], s.p[1], s.stride[1], s.p[2], s.stride[2], width, height,
                              kFilter) != 0)
          return false;
        for (int i = 0; i < 3; ++i) {
          p[i] = s.p[i];
          st[i] = s.stride[i];
        }
      }
      return libyuv::I422ToARGBMatrix(p[0], st[0], p[1], st[1], p[2], st[2], dst, dstStride, k,
                                      width, height) == 0;
    }
  }
  return false;
}

}  // namespace tarvix::media
