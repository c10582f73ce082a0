// CPU cost of showing a 1080p60 live capture in a 740x408 window, the program's preview against
// the cheapest chains a user could build with GStreamer for the same job, for a raw (YUY2) and
// a compressed (MJPEG) card. Each benchmark runs one configuration for a fixed number of frames
// and reports the process CPU seconds it took; preview_cpu.sh runs them interleaved under a
// virtual X server and compares marginal costs:
//   program:    graph with window - graph with the frame counter only
//   reference:  src ! [jpegdec !] videoscale ! caps ! videoconvert ! ximagesink sync=false
//   single pass: src ! [jpegdec !] videoconvertscale ! caps ! ximagesink sync=false
//               each minus the same src ! fakesink
// Every configuration uses the emulated card's own source (pre-rendered frames pushed in turn),
// so the source costs the same everywhere. A wall-clock rate under the source's 60 fps means
// frames were dropped or delayed.
//
// Args: frames, with window (1) or without (0), MJPEG card (1) or raw (0); the reference also
// takes the chain: two passes (0) or one (1). Needs $DISPLAY for the window runs.

#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "emulator/EmulatedVideoSource.h"
#include "emulator/Emulator.h"
#include "platform/media/MediaRuntime.h"
#include "platform/media/X11Window.h"
#include "preview/CAnalogDeviceVideoGraph.h"
#include "preview/PreviewMeters.h"

namespace {

// The preview area, 740x408 unless TARVIX_BENCH_AREA=WxH names another (window_cpu.sh passes
// the main window's, so both previews draw the same number of pixels).
struct Area {
  int width = 740;
  int height = 408;
  Area() {
    if (const char* a = std::getenv("TARVIX_BENCH_AREA")) std::sscanf(a, "%dx%d", &width, &height);
  }
};
const Area kArea;
const int kWidth = kArea.width;
const int kHeight = kArea.height;
constexpr uint16_t kMjpegProduct = 0x0153;

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void report(benchmark::State& state, double cpu, double wall, int64_t frames) {
  state.counters["cpu_s"] = cpu;
  state.counters["wall_s"] = wall;
  state.counters["fps"] = static_cast<double>(frames) / wall;
}

void BM_ProgramPreview(benchmark::State& state) {
  const int64_t frames = state.range(0);
  const bool window = state.range(1) != 0;
  const bool mjpeg = state.range(2) != 0;
  tarvix::emu::Emulator emulator;
  if (mjpeg) {
    tarvix::emu::DeviceIdentity identity;
    identity.productId = kMjpegProduct;
    emulator.setIdentity(1, identity);
  }
  emulator.install();
  std::unique_ptr<tarvix::media::X11Window> x;
  PreviewWindow owner;
  if (window) {
    x = tarvix::media::X11Window::open(kWidth, kHeight, "preview bench");
    if (!x) {
      state.SkipWithError("no X display");
      return;
    }
    owner.xid = x->xid();
  }
  for (auto _ : state) {
    PreviewMeters meters;
    CAnalogDeviceVideoGraph graph;
    wchar_t name[256] = L"QX4100 USB";
    if (!graph.Create(name, 0, owner, OnVideoFrame, &meters)) {
      state.SkipWithError("graph not built");
      break;
    }
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    graph.Run();
    if (window) graph.RefreshDisplayWindow();
    while (meters.frameCounter.load() < frames) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (x) x->pollEvents();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = processCpuSeconds() - cpu0;
    graph.Close(false);
    report(state, cpu, wall, frames);
  }
  emulator.uninstall();
}
BENCHMARK(BM_ProgramPreview)
    ->ArgsProduct({{600}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The USB 3 model for 4K sources, 3840x2160p30 into the same area through the program's graph.
// Args: frames, format (0 NV12, 1 YUY2). Frames counted are frames shown: the renderer draws
// every frame on receipt and nothing upstream drops any.
void BM_UhdPreview(benchmark::State& state) {
  const int64_t frames = state.range(0);
  const bool yuy2 = state.range(1) != 0;
  tarvix::emu::Emulator emulator;
  tarvix::emu::DeviceIdentity identity;
  identity.productId = tarvix::emu::EmulatedVideoSource::kUhdProductId;
  emulator.setIdentity(1, identity);
  tarvix::emu::SignalState signal;
  signal.width = 3840;
  signal.height = 2160;
  signal.frameRate = 30;
  emulator.setSignal(1, signal);
  emulator.install();
  auto x = tarvix::media::X11Window::open(kWidth, kHeight, "4K preview bench");
  if (!x) {
    state.SkipWithError("no X display");
    emulator.uninstall();
    return;
  }
  PreviewWindow owner;
  owner.xid = x->xid();
  for (auto _ : state) {
    PreviewMeters meters;
    CAnalogDeviceVideoGraph graph;
    wchar_t name[256] = L"QX4100 USB";
    if (!graph.Create(name, 0, owner, OnVideoFrame, &meters) ||
        (yuy2 && !graph.SetFormat(0x32595559u, 3840, 2160, 16, owner, 30.0))) {
      state.SkipWithError("graph not built");
      break;
    }
    graph.Run();
    graph.RefreshDisplayWindow();
    // From the first frame on: the source renders its 4K frames when the first is due.
    while (meters.frameCounter.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const uint32_t start = meters.frameCounter.load();
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    while (meters.frameCounter.load() - start < frames) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      x->pollEvents();
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = processCpuSeconds() - cpu0;
    graph.Close(false);
    report(state, cpu, wall, frames);
    state.counters["ms_per_frame"] = 1000.0 * cpu / static_cast<double>(frames);
  }
  emulator.uninstall();
}
BENCHMARK(BM_UhdPreview)
    ->ArgsProduct({{300}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

GstPadProbeReturn countBuffer(GstPad*, GstPadProbeInfo*, gpointer counter) {
  static_cast<std::atomic<int64_t>*>(counter)->fetch_add(1);
  return GST_PAD_PROBE_OK;
}

void BM_ReferencePipeline(benchmark::State& state) {
  tarvix::media::ensureMediaRuntime();
  const int64_t frames = state.range(0);
  const bool window = state.range(1) != 0;
  const bool mjpeg = state.range(2) != 0;
  const bool singlePass = state.range(3) != 0;
  if (window && !std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return;
  }
  const std::string fit =
      "video/x-raw,width=" + std::to_string(kWidth) + ",height=" + std::to_string(kHeight);
  std::string chain = mjpeg ? "jpegdec ! " : "";
  chain += singlePass ? "videoconvertscale ! " + fit + " ! ximagesink name=sink sync=false"
                      : "videoscale ! " + fit + " ! videoconvert ! ximagesink name=sink sync=false";
  const std::string description = window ? chain : "fakesink name=sink sync=false";
  tarvix::emu::SignalState signal;
  for (auto _ : state) {
    auto source = tarvix::emu::EmulatedVideoSource::create(1, signal, mjpeg);
    GError* error = nullptr;
    GstElement* rest = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
    if (!source || !rest) {
      state.SkipWithError(error ? error->message : "pipeline");
      if (error) g_error_free(error);
      break;
    }
    GstElement* pipeline = gst_pipeline_new(nullptr);
    gst_bin_add_many(GST_BIN(pipeline), GST_ELEMENT(gst_object_ref(source->element())), rest, nullptr);
    gst_element_link(source->element(), rest);
    std::atomic<int64_t> shown{0};
    GstElement* sink = gst_bin_get_by_name(GST_BIN(rest), "sink");
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER, countBuffer, &shown, nullptr);
    gst_object_unref(sinkPad);
    gst_object_unref(sink);

    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    while (shown.load() < frames) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = processCpuSeconds() - cpu0;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    report(state, cpu, wall, frames);
  }
}
BENCHMARK(BM_ReferencePipeline)
    ->ArgsProduct({{600}, {0, 1}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
