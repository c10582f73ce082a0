// Host overhead of one status poll round trip (reopen, request, reply, decode) against the
// emulated device. The device's own latency is not in this figure.

#include <benchmark/benchmark.h>

#include "bench/EmulatedConnection.h"

namespace {

void BM_GetVideoFormatPollingRead(benchmark::State& state) {
  tarvix::bench::EmulatedConnection device;
  if (!device.bound) {
    state.SkipWithError("no emulated device");
    return;
  }
  VideoStatus status;
  for (auto _ : state) {
    if (!device.connection.GetVideoFormatPollingRead(&status)) state.SkipWithError("poll failed");
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_GetVideoFormatPollingRead)->Unit(benchmark::kMicrosecond);

void BM_WriteI2cData32(benchmark::State& state) {
  tarvix::bench::EmulatedConnection device;
  uint8_t data[32] = {};
  for (auto _ : state)
    benchmark::DoNotOptimize(device.connection.WriteI2cData(data, 32, 0x50, 0x00));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 32);
}
BENCHMARK(BM_WriteI2cData32)->Unit(benchmark::kMicrosecond);

}  // namespace
