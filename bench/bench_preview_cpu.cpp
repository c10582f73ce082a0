// CPU cost of showing a 1080p60 YUY2 live source in a 740x408 window, the program's preview
// against GStreamer's cheapest chain for the same job. Each benchmark runs one configuration
// for a fixed number of frames and reports the process CPU seconds it took; preview_cpu.sh
// runs them interleaved under a virtual X server and compares marginal costs:
//   program:   graph with window   - graph with the frame counter only
//   reference: src ! videoscale ! caps ! videoconvert ! ximagesink sync=false
//              - the same src ! fakesink
// A wall-clock rate under the source's 60 fps means frames were dropped or delayed.
//
// Args: frames, with window (1) or without (0). Needs $DISPLAY for the window runs.

#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "emulator/Emulator.h"
#include "platform/media/MediaRuntime.h"
#include "platform/media/X11Window.h"
#include "preview/CAnalogDeviceVideoGraph.h"
#include "preview/PreviewMeters.h"

namespace {

constexpr int kWidth = 740;
constexpr int kHeight = 408;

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
  tarvix::emu::Emulator emulator;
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
BENCHMARK(BM_ProgramPreview)->Args({600, 1})->Args({600, 0})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_ReferencePipeline(benchmark::State& state) {
  tarvix::media::ensureMediaRuntime();
  const int64_t frames = state.range(0);
  const bool window = state.range(1) != 0;
  if (window && !std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return;
  }
  const std::string source = "videotestsrc is-live=true pattern=solid-color num-buffers=" +
                             std::to_string(frames) +
                             " ! video/x-raw,format=YUY2,width=1920,height=1080,framerate=60/1";
  const std::string description =
      window ? source + " ! videoscale ! video/x-raw,width=" + std::to_string(kWidth) +
                   ",height=" + std::to_string(kHeight) + " ! videoconvert ! ximagesink sync=false"
             : source + " ! fakesink sync=false";
  for (auto _ : state) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (!pipeline) {
      state.SkipWithError(error ? error->message : "pipeline");
      if (error) g_error_free(error);
      break;
    }
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* done = gst_bus_timed_pop_filtered(
        bus, GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = processCpuSeconds() - cpu0;
    if (done && GST_MESSAGE_TYPE(done) == GST_MESSAGE_ERROR) state.SkipWithError("pipeline error");
    if (done) gst_message_unref(done);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    report(state, cpu, wall, frames);
  }
}
BENCHMARK(BM_ReferencePipeline)->Args({600, 1})->Args({600, 0})->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
