// The preview's pixel work per frame: a capture frame to BGRx at the preview area's size, with
// the own SIMD scaler against the framework's single-pass converter (videoconvertscale's
// GstVideoConverter, bilinear as that element sets it) for the same input and size, in one
// process.
// Args: layout (0 YUY2, 1 NV12, 2 I420, 3 Y42B), source width and height, shown width and
// height.

#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <random>
#include <vector>

#include "platform/media/MediaRuntime.h"
#include "platform/media/PictureScaler.h"

namespace {

using tarvix::media::PixelLayout;

constexpr GstVideoFormat kFormats[] = {GST_VIDEO_FORMAT_YUY2, GST_VIDEO_FORMAT_NV12,
                                       GST_VIDEO_FORMAT_I420, GST_VIDEO_FORMAT_Y42B};
constexpr PixelLayout kLayouts[] = {PixelLayout::YUY2, PixelLayout::NV12, PixelLayout::I420,
                                    PixelLayout::I422};

struct Frame {
  GstVideoInfo info;
  std::vector<uint8_t> bytes;
  Frame(GstVideoFormat format, int w, int h) {
    gst_video_info_set_format(&info, format, w, h);
    bytes.resize(GST_VIDEO_INFO_SIZE(&info));
    std::mt19937 rng(3);
    for (auto& b : bytes) b = static_cast<uint8_t>(16 + rng() % 220);
  }
  const uint8_t* plane(int i) const { return bytes.data() + GST_VIDEO_INFO_PLANE_OFFSET(&info, i); }
  int stride(int i) const { return GST_VIDEO_INFO_PLANE_STRIDE(&info, i); }
};

void BM_OwnScaler(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  Frame in(kFormats[kind], static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  const int w = static_cast<int>(state.range(3)), h = static_cast<int>(state.range(4));
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  tarvix::media::SourcePicture src;
  src.layout = kLayouts[kind];
  src.width = GST_VIDEO_INFO_WIDTH(&in.info);
  src.height = GST_VIDEO_INFO_HEIGHT(&in.info);
  for (int i = 0; i < 3; ++i) {
    src.plane[i] = in.plane(i);
    src.stride[i] = in.stride(i);
  }
  tarvix::media::PictureScaler scaler;
  for (auto _ : state) {
    scaler.toBgrx(src, out.data(), w * 4, w, h);
    benchmark::ClobberMemory();
  }
}

void BM_FrameworkConverter(benchmark::State& state) {
  tarvix::media::ensureMediaRuntime();
  const int kind = static_cast<int>(state.range(0));
  Frame in(kFormats[kind], static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
  GstVideoInfo outInfo;
  gst_video_info_set_format(&outInfo, GST_VIDEO_FORMAT_BGRx, static_cast<int>(state.range(3)),
                            static_cast<int>(state.range(4)));
  std::vector<uint8_t> out(GST_VIDEO_INFO_SIZE(&outInfo));
  // As videoconvertscale sets it up by default: bilinear.
  GstStructure* config = gst_structure_new("config", GST_VIDEO_CONVERTER_OPT_RESAMPLER_METHOD,
                                           GST_TYPE_VIDEO_RESAMPLER_METHOD,
                                           GST_VIDEO_RESAMPLER_METHOD_LINEAR, nullptr);
  GstVideoConverter* converter = gst_video_converter_new(&in.info, &outInfo, config);
  GstBuffer* inBuf = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, in.bytes.data(), in.bytes.size(),
                                                 0, in.bytes.size(), nullptr, nullptr);
  GstBuffer* outBuf = gst_buffer_new_wrapped_full(GstMemoryFlags(0), out.data(), out.size(), 0, out.size(),
                                                  nullptr, nullptr);
  GstVideoFrame inFrame, outFrame;
  gst_video_frame_map(&inFrame, &in.info, inBuf, GST_MAP_READ);
  gst_video_frame_map(&outFrame, &outInfo, outBuf, GST_MAP_WRITE);
  for (auto _ : state) {
    gst_video_converter_frame(converter, &inFrame, &outFrame);
    benchmark::ClobberMemory();
  }
  gst_video_frame_unmap(&inFrame);
  gst_video_frame_unmap(&outFrame);
  gst_buffer_unref(inBuf);
  gst_buffer_unref(outBuf);
  gst_video_converter_free(converter);
}

// 1080p into the main window's preview area and into a larger one; 4K into the area.
#define SIZES(kind)                                                                       \
  Args({kind, 1920, 1080, 740, 416})->Args({kind, 1920, 1080, 1280, 720})->Args({kind, 3840, \
                                                                                  2160, 740, 416})
BENCHMARK(BM_OwnScaler)->SIZES(0)->SIZES(1)->SIZES(2)->SIZES(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameworkConverter)->SIZES(0)->SIZES(1)->SIZES(2)->SIZES(3)->Unit(benchmark::kMicrosecond);

}  // namespace
