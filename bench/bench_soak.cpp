// The window program over many cycles of what a day with it brings, on two emulated cards:
// unplug and plug, Reset, a selection change and back, the signal lost and back, and a round
// trip through the maintenance window. Prints descriptors, threads and resident memory after a
// first cycle (everything loaded once), halfway and after the last: what grows from the middle on
// is a leak.
//   BM_Soak: 200 cycles, or $TARVIX_SOAK_CYCLES (soak_window.sh runs it under a virtual X server)

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "app/CMyAdvancedDlg.h"
#include "app/CMyTarvixDlg.h"
#include "bench/WindowBench.h"
#include "emulator/Emulator.h"
#include "platform/media/MediaGraph.h"
#include "platform/media/MediaRuntime.h"

namespace {

using tarvix::bench::application;
using tarvix::bench::runUntil;

int entriesIn(const char* folder) {
  DIR* d = opendir(folder);
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

double residentMb() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return -1;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(f);
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Figures {
  int descriptors, threads, pipelines;
  double residentMb;
};

Figures now() {
  return {entriesIn("/proc/self/fd"), entriesIn("/proc/self/task"),
          tarvix::media::MediaGraph::livePipelines(), residentMb()};
}

void BM_Soak(benchmark::State& state) {
  const char* asked = std::getenv("TARVIX_SOAK_CYCLES");
  const int cycles = std::max(2, asked ? std::atoi(asked) : static_cast<int>(state.range(0)));
  application();
  tarvix::emu::Emulator emulator;
  emulator.install();
  const int second = emulator.addDevice();
  for (int n : emulator.numbers()) emulator.device(n)->setResetDelay(std::chrono::milliseconds(100));
  const tarvix::emu::SignalState hd;
  tarvix::emu::SignalState none;
  none.present = false;
  for (auto _ : state) {
    tarvix::app::CMyTarvixDlg window;
    window.show();
    auto opened = [&] { return window.connection() != nullptr; };
    auto streaming = [&] {
      const uint32_t seen = window.framesSeen();
      return runUntil([&] { return window.framesSeen() > seen; }, 10);
    };
    auto select = [&](int index) {
      static_cast<QAbstractButton*>(window.control(tarvix::app::IDC_UVC1 + index))->click();
      return runUntil(opened, 10) && streaming();
    };
    int failures = 0;
    auto cycle = [&] {
      bool ok = runUntil(opened, 10) && streaming();
      emulator.unplug(1);
      ok = runUntil([&] { return !opened(); }, 10) && ok;
      emulator.plug(1);
      ok = runUntil(opened, 10) && streaming() && ok;
      window.OnCommand(tarvix::app::IDC_RESET_DEVICE);
      ok = runUntil(opened, 10) && streaming() && ok;
      ok = select(1) && select(0) && ok;
      emulator.setSignal(1, none);
      runUntil([] { return false; }, 1.5);  // the poll sees it go
      emulator.setSignal(1, hd);
      ok = streaming() && ok;
      window.OnCommand(tarvix::app::IDC_UPDATE_FIRMWARE);
      ok = runUntil([&] { return window.maintenanceWindow().connection() != nullptr; }, 10) && ok;
      window.maintenanceWindow().OnCommand(tarvix::app::IDC_BACK);
      ok = runUntil(opened, 10) && streaming() && ok;
      failures += !ok;
    };
    cycle();
    const Figures first = now();
    const int half = std::max(2, cycles / 2);
    for (int i = 1; i < half; ++i) cycle();
    const Figures middle = now();
    for (int i = half; i < cycles; ++i) cycle();
    const Figures last = now();
    auto print = [](int n, const Figures& f) {
      std::printf("after cycle %-4d %4d descriptors  %3d threads  %3d pipelines  %7.1f MB resident\n", n,
                  f.descriptors, f.threads, f.pipelines, f.residentMb);
    };
    print(1, first);
    print(half, middle);
    print(cycles, last);
    // The heap settles at its working size (frames in flight) within the first cycles; what
    // grows from the middle on is what a leak would add.
    std::printf("growth over cycles %d to %d: %+d descriptors, %+d threads, %+d pipelines, %+.1f MB "
                "(goal: 0, 0, 0, a few MB); %d cycles missed a step\n",
                half, cycles, last.descriptors - middle.descriptors, last.threads - middle.threads,
                last.pipelines - middle.pipelines, last.residentMb - middle.residentMb, failures);
    std::printf("from cycle 1: %+d descriptors, %+d threads, %+d pipelines, %+.1f MB\n",
                last.descriptors - first.descriptors, last.threads - first.threads,
                last.pipelines - first.pipelines, last.residentMb - first.residentMb);
    std::fflush(stdout);
    state.counters["fd_growth"] = last.descriptors - first.descriptors;
    state.counters["thread_growth"] = last.threads - first.threads;
    state.counters["pipeline_growth"] = last.pipelines - first.pipelines;
    state.counters["rss_growth_mb"] = last.residentMb - middle.residentMb;
    state.counters["missed"] = failures;
  }
  emulator.remove(second);
  emulator.uninstall();
}
BENCHMARK(BM_Soak)->Arg(200)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
