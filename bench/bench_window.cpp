// The window program under load, on the emulated 1080p60 device:
//   BM_WindowPreview: process CPU for 600 frames previewed in the main window (the real window,
//     its timers and polls running), for window_cpu.sh to compare with tarvixctl's preview.
//   BM_UiStall: the longest gap between two ticks of the level-bar timer (100 ms) over a run
//     with discovery, open, polls, an unplug and plug, and a device selection.
// Needs $DISPLAY (window_cpu.sh starts a virtual X server); BM_UiStall also runs offscreen.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "app/CMyTarvixDlg.h"
#include "app/PreviewArea.h"
#include "bench/WindowBench.h"
#include "emulator/Emulator.h"
#include "platform/media/MediaRuntime.h"
#include "platform/media/X11Window.h"
#include "platform/ui/WindowTimers.h"

namespace {

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

using tarvix::bench::application;
using tarvix::bench::runUntil;

long residentKb() {
  long kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    std::fclose(f);
  }
  return kb;
}

// Second argument: the preview is 0 seen, 1 in a minimised window, 2 in a window covered
// by another one.
void BM_WindowPreview(benchmark::State& state) {
  const uint32_t frames = static_cast<uint32_t>(state.range(0));
  const int hidden = static_cast<int>(state.range(1));
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display");
    return;
  }
  application();
  tarvix::emu::Emulator emulator;
  emulator.install();
  for (auto _ : state) {
    tarvix::app::CMyTarvixDlg window;
    window.show();
    window.OnTimer(0);
    if (!window.connection()) {
      state.SkipWithError("device not opened");
      break;
    }
    // From the first frame on, as the program's own preview benchmark does.
    if (!runUntil([&] { return window.framesSeen() > 0; }, 10)) {
      state.SkipWithError("no frame");
      break;
    }
    std::unique_ptr<tarvix::media::X11Window> cover;
    if (hidden == 1) window.showMinimized();
    if (hidden == 2) {
      const QRect r = window.frameGeometry();
      cover = tarvix::media::X11Window::open(r.right() + 64, r.bottom() + 64, "cover");
    }
    if (hidden && !runUntil([&] { return !window.previewArea().previewVisible(); }, 10)) {
      state.SkipWithError("the preview stayed visible");
      break;
    }
    const uint32_t start = window.framesSeen();
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    runUntil([&] { return window.framesSeen() - start >= frames; }, 60);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = processCpuSeconds() - cpu0;
    state.counters["cpu_s"] = cpu;
    state.counters["wall_s"] = wall;
    state.counters["fps"] = static_cast<double>(window.framesSeen() - start) / wall;
    // The area the video is drawn into, for the comparison run of tarvixctl's preview.
    state.counters["area_w"] = window.previewArea().width();
    state.counters["area_h"] = window.previewArea().height();
    state.counters["rss_mb"] = static_cast<double>(residentKb()) / 1024.0;
  }
  emulator.uninstall();
}
BENCHMARK(BM_WindowPreview)
    ->ArgsProduct({{600}, {0, 1, 2}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_UiStall(benchmark::State& state) {
  application();
  tarvix::emu::Emulator emulator;
  emulator.install();
  const int second = emulator.addDevice();
  for (int n : emulator.numbers()) emulator.device(n)->setResetDelay(std::chrono::milliseconds(100));
  for (auto _ : state) {
    tarvix::app::CMyTarvixDlg window;
    window.show();
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1, longest = 0;
    int ticks = 0;
    window.timers().setObserver([&](int id) {
      if (id != 3) return;
      const qint64 now = clock.elapsed();
      if (last >= 0) longest = std::max(longest, now - last);
      last = now;
      ++ticks;
    });
    auto wait = [](double s) { runUntil([] { return false; }, s); };
    auto opened = [&] { return window.connection() != nullptr; };
    runUntil(opened, 10);  // discovery and open on timer 0
    wait(2.5);             // polls
    emulator.unplug(1);
    runUntil([&] { return !opened(); }, 10);
    emulator.plug(1);
    runUntil(opened, 10);
    wait(1.5);
    static_cast<QAbstractButton*>(window.control(tarvix::app::IDC_UVC1 + 1))->click();
    runUntil(opened, 10);
    wait(1.5);
    window.timers().setObserver({});
    state.counters["longest_gap_ms"] = static_cast<double>(longest);
    // What the UI thread held the 100 ms timer back by.
    state.counters["longest_stall_ms"] = static_cast<double>(std::max<qint64>(0, longest - 100));
    state.counters["ticks"] = ticks;
    state.counters["run_s"] = static_cast<double>(clock.elapsed()) / 1000.0;
  }
  emulator.remove(second);
  emulator.uninstall();
}
BENCHMARK(BM_UiStall)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
