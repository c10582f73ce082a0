// What an open costs the user-interface thread: the time from TXUVC_OPEN_DEVICE_EX to the
// first frame counted by the preview's callback, and how many times the open listed the
// machine's media devices (a probe; slow on a real system, so one per media kind is the aim).
// Against the emulated device, so the figures are the host's own overhead.
//
// Arg: 0 for a device found under its own names, 1 for one whose audio is only found by the
// last of the known names (the open's worst case for name look-ups).

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "bench/NullSurface.h"
#include "control/TxuvcApi.h"
#include "emulator/Emulator.h"
#include "platform/media/DeviceCategories.h"
#include "preview/PreviewMeters.h"

namespace {

using tarvix::bench::NullSurface;

void BM_OpenToFirstFrame(benchmark::State& state) {
  tarvix::emu::Emulator emulator;
  if (state.range(0) == 1) {
    tarvix::emu::DeviceIdentity identity;
    identity.product = "Unlisted Grabber";
    identity.audioCaptureName = "USB Audio Device";
    emulator.setIdentity(1, identity);
  }
  emulator.install();
  DeviceInfo* info = nullptr;
  if (TXUVC_ENUM_AVAILABLE_DEVICE_INFO(&info) != 0 || !info) {
    state.SkipWithError("no device");
    return;
  }
  const std::string id = info->instanceId;
  while (TXUVC_ENUM_AVAILABLE_DEVICE_INFO(&info) == 0) {
  }
  NullSurface surface;
  PreviewWindow owner;
  owner.surface = &surface;
  double totalMs = 0;
  uint64_t probes = 0;
  int64_t opens = 0;
  for (auto _ : state) {
    PreviewMeters meters;
    MyUVCControl* connection = nullptr;
    const uint64_t probes0 = tarvix::media::deviceProbes();
    const auto t0 = std::chrono::steady_clock::now();
    const int result = TXUVC_OPEN_DEVICE_EX(owner, id.c_str(), nullptr, &connection, OnVideoFrame,
                                            &meters, OnAudioSamples, &meters, nullptr, nullptr);
    probes += tarvix::media::deviceProbes() - probes0;
    while (result == TXUVC_OPEN_OK && meters.frameCounter.load() == 0)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(ms / 1000.0);
    totalMs += ms;
    ++opens;
    TXUVC_CLOSE_DEVICE(connection);
    if (result != TXUVC_OPEN_OK) {
      state.SkipWithError("open failed");
      break;
    }
  }
  if (opens > 0) {
    state.counters["first_frame_ms"] = totalMs / static_cast<double>(opens);
    state.counters["probes_per_open"] = static_cast<double>(probes) / static_cast<double>(opens);
  }
  emulator.uninstall();
}
BENCHMARK(BM_OpenToFirstFrame)->Arg(0)->Arg(1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
