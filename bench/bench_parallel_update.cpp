// A production line updates every attached card from one process: one FirmwareUpdate per card,
// all at once. Wall time to update 1, 2 and 4 emulated cards with the same 582 KB bitstream,
// with the device's real protocol waits (100 ms after each erase command, the status polls):
// the work is the devices', so four cards should take hardly longer than one. Goal: 4 cards in
// at most 1.5 times the time of one; the x_one_card counter and the label say how it went.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "control/MyUVCControl.h"
#include "emulator/Emulator.h"
#include "maintenance/FirmwareUpdate.h"

namespace {

constexpr char kImage[] = TARVIX_TESTDATA_DIR "/real/fpga/ecp5_25f_ecppack_uncompressed.bit";
constexpr double kGoal = 1.5;

// Seconds per update of one card, from the first row, for the rows after it.
double oneCardSeconds = 0.0;

void BM_UpdateCardsAtOnce(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  tarvix::setDiagnosticsShown(false);
  tarvix::emu::Emulator emulator;
  while (static_cast<int>(emulator.numbers().size()) < count) emulator.addDevice();
  // The time a card is off the bus after its reset is not the update's.
  for (int n : emulator.numbers()) emulator.device(n)->setResetDelay(std::chrono::milliseconds(0));
  emulator.install();
  std::vector<std::unique_ptr<MyUVCControl>> cards;
  for (int i = 0; i < count; ++i) {
    auto c = std::make_unique<MyUVCControl>();
    c->SetOpen(true);
    if (!c->FindHidInterface(0x2E4C, 0x0151, i)) {
      state.SkipWithError("no emulated card");
      emulator.uninstall();
      return;
    }
    cards.push_back(std::move(c));
  }
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<tarvix::maint::FirmwareUpdate>> updates;
    for (auto& c : cards) {
      // Each reset makes the card enumerate again.
      c->ReopenHidInterface();
      updates.push_back(std::make_unique<tarvix::maint::FirmwareUpdate>(c.get()));
      if (updates.back()->start(kImage) != TXUVC_DOWNLOAD_STARTED) {
        state.SkipWithError("the update did not start");
        break;
      }
    }
    for (auto& u : updates)
      if (u->wait() != tarvix::maint::DownloadOutcome::Complete) state.SkipWithError("update failed");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    total += seconds;
  }
  for (auto& c : cards) c->CloseDeviceHandles();
  emulator.uninstall();
  const double mean = state.iterations() ? total / static_cast<double>(state.iterations()) : 0.0;
  state.counters["cards"] = count;
  if (count == 1) {
    oneCardSeconds = mean;
    return;
  }
  if (oneCardSeconds <= 0.0) return;
  const double ratio = mean / oneCardSeconds;
  state.counters["x_one_card"] = ratio;
  char label[64];
  std::snprintf(label, sizeof label, "%.2fx one card; goal for 4 <= %.1fx%s", ratio, kGoal,
                count == 4 ? (ratio <= kGoal ? ": met" : ": NOT met") : "");
  state.SetLabel(label);
}
BENCHMARK(BM_UpdateCardsAtOnce)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
