#pragma once
// One firmware update of one card, as the maintenance window and tarvixctl drive it. The
// request is checked on the caller's thread; the flash protocol then runs on the update's own
// thread. Watchers learn about it only through its atomic members: `downloadProgress`
// (percent), `burningFlag` (the update has not ended) and `report` (phase, counters, outcome).
// One object per connection; several objects update several cards at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "maintenance/FirmwareDownload.h"

class MyUVCControl;

// Results of TXUVC_DOWNLOAD_OUR_FIRMWARE (FirmwareUpdate::start).
enum : int {
  TXUVC_DOWNLOAD_STARTED = 0,
  TXUVC_DOWNLOAD_REFUSED = 1,  // no connection, not open, busy, or the start failed
  TXUVC_DOWNLOAD_EMPTY_FILE = 5,
  TXUVC_DOWNLOAD_BAD_FILE = 6,      // not a .img/.bit name, or no such file
  TXUVC_DOWNLOAD_TOO_LARGE = 7,     // does not fit the flash from its start address
  TXUVC_DOWNLOAD_FILE_REFUSED = 8,  // changed since the check, or no longer passes it
};

namespace tarvix::maint {

class FirmwareUpdate {
 public:
  // `connection` (may be null: every request is then refused) must outlive the update.
  explicit FirmwareUpdate(MyUVCControl* connection);
  // Waits for a download in flight: the card is in flash-writing mode until it ends.
  ~FirmwareUpdate();
  FirmwareUpdate(const FirmwareUpdate&) = delete;
  FirmwareUpdate& operator=(const FirmwareUpdate&) = delete;

  // TXUVC_DOWNLOAD_OUR_FIRMWARE: checks the request and the image at `imagePath` and starts
  // the download thread. Anything but TXUVC_DOWNLOAD_STARTED has ended the update already.
  int start(const std::string& imagePath);

  // The one rule for the end: the update has ended once burningFlag is clear. The download
  // thread clears it as its last act, after the outcome and the final progress are published
  // and the card's HID interface is free again.
  bool running() const { return burningFlag.load() != 0; }
  // Waits for the end (at once when nothing runs), collects the thread and gives the outcome.
  DownloadOutcome wait();
  DownloadOutcome outcome() const { return report.currentOutcome(); }
  MyUVCControl* connection() const { return connection_; }

  // Percent: 0.0 at the start, at most 99.0 while pages are written, 100.0 when the protocol
  // has finished (whether or not it succeeded: read the outcome).
  std::atomic<double> downloadProgress{0.0};
  // Set by start() until the update has ended.
  std::atomic<int32_t> burningFlag{0};
  DownloadReport report;

 private:
  int request(const std::string& imagePath);
  void downloadFirmwareToHidThread();

  MyUVCControl* const connection_;
  // What the request hands the thread: the file's name and kind, and the image as it was read
  // and checked, which is what is written.
  std::string fileName_;
  bool isBitFile_ = false;
  std::shared_ptr<const std::vector<uint8_t>> image_;
  std::thread thread_;
};

}  // namespace tarvix::maint
