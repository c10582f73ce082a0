#pragma once
// The flash protocol over the device's HID interface: enter flash-writing mode, erase the
// 64 KiB sectors the image covers, write it in 256-byte pages (a BIT file behind a size
// record), leave flash-writing mode and, only after a complete transfer, reset the device.
// Runs on the download thread; everything it publishes is atomic and read by other threads.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "maintenance/FirmwareImage.h"

namespace tarvix::platform {
class HidDevice;
}

namespace tarvix::maint {

enum class DownloadPhase : int {
  Idle = 0,
  Starting,  // checking the request and the file
  EnteringFlashMode,
  Erasing,  // sector of sectorCount
  Writing,
  LeavingFlashMode,
  Resetting,
  Finished,
};

// How a download ended. Everything but Complete is a failure; the first failing step wins.
enum class DownloadOutcome : int {
  None = 0,  // no download yet
  Running,
  Complete,  // every page accepted, flash mode left, device reset
  // Never started: nothing was sent to the device.
  StartRefused,      // the request was refused (no connection, busy, bad file name, ...)
  BootLoaderOnly,    // only the USB boot loader answers; it cannot be written this way
  FileVanished,      // the image cannot be opened any more
  FileChanged,       // the image is not the file that was checked
  FileInvalid,       // the image no longer passes the check
  ImageTooLarge,     // the image does not fit the flash from its start address
  EnterModeRefused,  // the device refused flash-writing mode
  // Started: the device was in flash-writing mode.
  EraseFailed,
  PagesRefused,
  IncompleteTransfer,  // the file ended early or changed while it was sent
  LeaveModeRefused,
  ResetRefused,
};

bool outcomeIsFinal(DownloadOutcome o);
// Failure before flash-writing mode: the device was not touched.
bool outcomeNeverStarted(DownloadOutcome o);
// Failure after the erase began: the old image in that area is gone.
bool outcomeLeftFlashErased(DownloadOutcome o);
// A short English sentence for the user.
const char* describeOutcome(DownloadOutcome o);
// What a phase is doing, in lower case: "erasing sector 3 of 9".
std::string describePhase(DownloadPhase phase, int sector, int sectors);

// What a download publishes for its watchers besides the progress value. One writer at a
// time (the request, then the download thread); any number of readers.
struct DownloadReport {
  std::atomic<int> phase{0};
  std::atomic<int> sector{0};  // 1-based sector being erased
  std::atomic<int> sectorCount{0};
  std::atomic<uint64_t> bytesSent{0};
  std::atomic<uint64_t> totalBytes{0};
  std::atomic<int> outcome{0};
  // The phase a failed download ended in (Idle for a success).
  std::atomic<int> failedPhase{0};

  void begin();  // Running, counters cleared
  void setPhase(DownloadPhase p) { phase.store(static_cast<int>(p)); }
  DownloadPhase currentPhase() const { return static_cast<DownloadPhase>(phase.load()); }
  DownloadOutcome currentOutcome() const { return static_cast<DownloadOutcome>(outcome.load()); }
  DownloadPhase phaseOfFailure() const { return static_cast<DownloadPhase>(failedPhase.load()); }
  // Publishes the final outcome (before any final progress value, so a reader that sees
  // completion sees the outcome too).
  void finish(DownloadOutcome o);
};

}  // namespace tarvix::maint

// Writes `image` into the flash from `startAddress` through `hid`; `fileName` names it in log
// lines. Progress in percent goes to *progress (may be null): 0.0 at the start, at most 99.0
// while pages are written, 100.0 once the routine has finished after entering flash-writing
// mode; it stays 0.0 when the device never entered it. Details and the outcome go to *report
// (may be null). True only when every step succeeded.
bool downloadFileToHidDevice(uint32_t startAddress, tarvix::platform::HidDevice* hid,
                             const std::vector<uint8_t>& image, const std::string& fileName,
                             bool isBit, std::atomic<double>* progress,
                             tarvix::maint::DownloadReport* report = nullptr);
