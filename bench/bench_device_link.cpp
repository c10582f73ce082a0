// Host overhead of one status poll round trip (reopen, request, reply, decode) against the
// emulated device. The device's own latency is not in this figure.

#include <benchmark/benchmark.h>

#include "control/MyUVCControl.h"
#include "emulator/Emulator.h"

namespace {

void BM_GetVideoFormatPollingRead(benchmark::State& state) {
  tarvix::emu::Emulator emulator;
  emulator.install();
  MyUVCControl c;
  c.openState = 1;
  c.vendorId = 0x2E4C;
  c.productId = 0x0151;
  if (!c.FindHidInterface(0x2E4C, 0x0151, 0)) {
    state.SkipWithError("no emulated device");
    return;
  }
  VideoStatus status;
  for (auto _ : state) {
    if (!c.GetVideoFormatPollingRead(&status)) state.SkipWithError("poll failed");
    benchmark::DoNotOptimize(status);
  }
  c.CloseDeviceHandles();
  emulator.uninstall();
}
BENCHMARK(BM_GetVideoFormatPollingRead)->Unit(benchmark::kMicrosecond);

void BM_WriteI2cData32(benchmark::State& state) {
  tarvix::emu::Emulator emulator;
  emulator.install();
  MyUVCControl c;
  c.vendorId = 0x2E4C;
  c.productId = 0x0151;
  c.FindHidInterface(0x2E4C, 0x0151, 0);
  uint8_t data[32] = {};
  for (auto _ : state) benchmark::DoNotOptimize(c.WriteI2cData(data, 32, 0x50, 0x00));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 32);
  c.CloseDeviceHandles();
  emulator.uninstall();
}
BENCHMARK(BM_WriteI2cData32)->Unit(benchmark::kMicrosecond);

}  // namespace
