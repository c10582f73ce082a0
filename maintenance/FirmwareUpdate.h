#pragma once
// The firmware update as the maintenance window (and tarvixctl) drives it: a short starter
// thread asks the connection to start the download; the download thread runs the flash
// protocol. Watchers learn about it only through the process-wide values below, which are
// atomic: `downloadProgress` (percent), `burningFlag` (an update is under way) and
// `downloadReport` (phase, counters and the outcome).

#include <atomic>
#include <cstdint>
#include <string>

#include "maintenance/FirmwareDownload.h"

class MyUVCControl;

// Percent: 0.0 at the start, at most 99.0 while pages are written, 100.0 when the protocol
// has finished (whether or not it succeeded: read downloadReport's outcome).
extern std::atomic<double> downloadProgress;
// Set by the starter thread; cleared by the watcher when it has seen the end, and by the
// firmware code itself when a download ends without having started.
extern std::atomic<int32_t> burningFlag;

namespace tarvix::maint {

// Phase and outcome of the current or last download. Its busy flag is burningFlag.
extern DownloadReport downloadReport;

// The image path the update uses, written by the window's browse action. Any length.
void setImagePath(std::string path);
std::string imagePath();

// What the starter thread needs from whoever started it (the maintenance window, tarvixctl,
// tests). Called on the starter thread.
class FirmwareUpdateHost {
 public:
  virtual ~FirmwareUpdateHost() = default;
  // The connection to update (may be null: the request is then refused).
  virtual MyUVCControl* firmwareConnection() = 0;
  // The result of TXUVC_DOWNLOAD_OUR_FIRMWARE; the starter thread ends right after.
  virtual void firmwareStarterFinished(int result) { (void)result; }
};

}  // namespace tarvix::maint

// Results of TXUVC_DOWNLOAD_OUR_FIRMWARE.
enum : int {
  TXUVC_DOWNLOAD_STARTED = 0,
  TXUVC_DOWNLOAD_REFUSED = 1,  // no connection, not open, busy, or the start failed
  TXUVC_DOWNLOAD_EMPTY_FILE = 5,
  TXUVC_DOWNLOAD_BAD_FILE = 6,      // not a .img/.bit name, or no such file
  TXUVC_DOWNLOAD_TOO_LARGE = 7,     // does not fit the flash from its start address
  TXUVC_DOWNLOAD_FILE_REFUSED = 8,  // changed since the check, or no longer passes it
};

// Starter thread entry: sets burningFlag, requests the download for the host's connection,
// logs the verdict of the request. Returns 0.
int burnFpgaFirmwareThread(tarvix::maint::FirmwareUpdateHost* host);

// Checks the request and the image at imagePath() and starts the download thread on
// `connection`. User-interface or starter thread.
int TXUVC_DOWNLOAD_OUR_FIRMWARE(MyUVCControl* connection);

// Download thread entry: runs the protocol on the connection's open HID interface with the
// file name and kind the request stored. Returns 0; the worker clears the connection's busy
// flag once it has returned.
int downloadFirmwareToHidThread(MyUVCControl* connection);
