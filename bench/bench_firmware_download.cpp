// Host overhead of a firmware transfer: the whole protocol routine (file check, erase
// commands and polls, page records, the per-page log line) against the emulated device with
// no erase latency and no protocol waits. On a real device the fixed waits (100 ms per erased
// sector, at least) and the device's own page programming bound the time; this figure must
// stay negligible beside them. Log lines go to /dev/null while it runs, as a window program's
// would go to an unwatched debug output.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/EmulatedConnection.h"
#include "common/UniqueFd.h"
#include "maintenance/FirmwareDownload.h"
#include "link/ProtocolWait.h"

namespace {

void noWait(int) {}

class QuietStderr {
 public:
  QuietStderr() : saved_(::dup(STDERR_FILENO)) {
    const tarvix::UniqueFd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    ::dup2(null.get(), STDERR_FILENO);
  }
  ~QuietStderr() { ::dup2(saved_.get(), STDERR_FILENO); }

 private:
  tarvix::UniqueFd saved_;
};

void BM_DownloadImage(benchmark::State& state) {
  const size_t length = static_cast<size_t>(state.range(0));
  const std::string path = "bench.img";  // names the image in log lines only
  std::vector<uint8_t> image(length);
  for (size_t i = 0; i < length; ++i) image[i] = static_cast<uint8_t>(i * 131);
  image[0] = 0x43;
  image[1] = 0x59;
  tarvix::bench::EmulatedConnection device;
  device.emulator.device(1)->setResetDelay(std::chrono::milliseconds(0));
  tarvix::link::setProtocolWait(&noWait);
  MyUVCControl& c = device.connection;
  if (!device.bound) {
    state.SkipWithError("no emulated device");
    tarvix::link::setProtocolWait(nullptr);
    return;
  }
  std::atomic<double> progress{0.0};
  {
    QuietStderr quiet;
    for (auto _ : state) {
      // The reset at the end of each transfer makes the device re-enumerate.
      if (!c.ReopenHidInterface()) {
        state.SkipWithError("HID interface did not come back");
        break;
      }
      if (!downloadFileToHidDevice(0, c.HidHandle(), image, path, false, &progress)) {
        state.SkipWithError("download failed");
        break;
      }
      device.emulator.device(1)->clearTraffic();
    }
  }
  const double pages = static_cast<double>((length + 255) / 256);
  state.counters["pages_per_second"] = benchmark::Counter(
      pages * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(length) * static_cast<int64_t>(state.iterations()));
  tarvix::link::setProtocolWait(nullptr);
}
BENCHMARK(BM_DownloadImage)
    ->Arg(64 * 1024)
    ->Arg(1024 * 1024)
    ->Arg(4 * 1024 * 1024)
    ->Unit(benchmark::kMillisecond);

}  // namespace
