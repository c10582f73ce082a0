#include "maintenance/FirmwareUpdate.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "common/log.h"
#include "control/MyUVCControl.h"
#include "control/TxuvcApi.h"
#include "link/CCyDevice.h"
#include "maintenance/FirmwareImage.h"
#include "maintenance/UpdateJournal.h"

std::atomic<double> downloadProgress{0.0};
std::atomic<int32_t> burningFlag{0};

namespace tarvix::maint {

DownloadReport downloadReport{.busyFlag = &burningFlag};

namespace {
std::mutex pathMutex;
std::string sharedImagePath;
}  // namespace

void setImagePath(std::string path) {
  std::lock_guard lock(pathMutex);
  sharedImagePath = std::move(path);
}

std::string imagePath() {
  std::lock_guard lock(pathMutex);
  return sharedImagePath;
}

}  // namespace tarvix::maint

using namespace tarvix::maint;

namespace {

constexpr uint8_t kBootLoaderProbeRequest = 0xA0;


}  // namespace

int burnFpgaFirmwareThread(FirmwareUpdateHost* host) {
  burningFlag.store(1);
  const int result = TXUVC_DOWNLOAD_OUR_FIRMWARE(host ? host->firmwareConnection() : nullptr);
  // A started download says how it ended when it has: started is not burnt.
  if (result != TXUVC_DOWNLOAD_STARTED) log_message("Fail to burn FPGA firmware !");
  if (host) host->firmwareStarterFinished(result);
  return 0;
}

int TXUVC_DOWNLOAD_OUR_FIRMWARE(MyUVCControl* c) {
  const std::string path = imagePath();
  trace_message("TXUVC_DOWNLOAD_OUR_FIRMWARE [%08X] , pszFileName : %s \n", tarvix::traceId(c), path.c_str());
  if (!c || c->openState != 1) {
    downloadReport.finish(DownloadOutcome::StartRefused);
    return TXUVC_DOWNLOAD_REFUSED;
  }
  // The download in flight owns the shared report and progress: leave them alone.
  if (c->DownloadBusy()) return TXUVC_DOWNLOAD_REFUSED;

  downloadReport.begin();
  auto refuse = [](DownloadOutcome o, int code) {
    downloadReport.finish(o);
    return code;
  };
  const ImagePathClass kind = classifyImagePath(path);
  if (!kind.isImagePath) return refuse(DownloadOutcome::StartRefused, TXUVC_DOWNLOAD_BAD_FILE);
  c->isBitFile = 0;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return refuse(DownloadOutcome::FileVanished, TXUVC_DOWNLOAD_BAD_FILE);
  if (st.st_size == 0) return refuse(DownloadOutcome::FileInvalid, TXUVC_DOWNLOAD_EMPTY_FILE);
  if (kind.kind == ImageKind::Bit) c->isBitFile = 1;

  // The image the pre-start check read and passed is the one sent, byte for byte, whatever
  // became of the file since; without a check for this path it is read and checked now.
  std::shared_ptr<const ImageInspection> image = lastCheckedImage(path);
  if (!image) image = std::make_shared<const ImageInspection>(inspectImageFile(path));
  const ImageInspection& now = *image;
  if (now.verdict == ImageVerdict::TooLarge) {
    log_message("TXUVC_DOWNLOAD_OUR_FIRMWARE : %s ; nothing was sent.", now.reason(path).c_str());
    return refuse(DownloadOutcome::ImageTooLarge, TXUVC_DOWNLOAD_TOO_LARGE);
  }
  if (now.verdict != ImageVerdict::Ok || !now.bytes) {
    log_message("TXUVC_DOWNLOAD_OUR_FIRMWARE : %s ; nothing was sent.", now.reason(path).c_str());
    return refuse(now.verdict == ImageVerdict::CannotOpen ? DownloadOutcome::FileVanished
                                                          : DownloadOutcome::FileInvalid,
                  TXUVC_DOWNLOAD_FILE_REFUSED);
  }
  c->firmwareFileName = path;
  c->firmwareImage = now.bytes;

  c->downloadProgressRef = &downloadProgress;
  downloadProgress.store(0.0);
  c->downloadReportRef = &downloadReport;
  if (c->StartFirmwareDownload()) return TXUVC_DOWNLOAD_STARTED;
  if (!outcomeIsFinal(downloadReport.currentOutcome()))
    downloadReport.finish(DownloadOutcome::StartRefused);
  return TXUVC_DOWNLOAD_REFUSED;
}

int MyUVCControl::StartFirmwareDownload() {
  // The starter thread swaps the HID handle under the user-interface thread's feet: a bridge
  // transfer there must see either the old handle or the new one, never a closed one.
  std::unique_lock bridge(bridge_.Lock());
  downloadBusy_.store(0);
  CloseDeviceHandles();
  const int index = CurrentCapabilityIndex();

  if ((currentCapability & kHidCapability) != 0 && OpenHidInterface(index) != nullptr) {
    downloadBusy_.store(1);
  } else {
    // Without its HID interface the device may still be there, running its USB boot loader.
    cyDevice = new CCyDevice(nullptr, kCyDriverGuid, true);
    uint8_t probe = 0;
    if (cyDevice->Open(index) &&
        VendorRequestToAddress(cyDevice, &probe, kBootLoaderProbeRequest, 0, 1, true)) {
      controlEndPoint = cyDevice->controlEndPoint;
      if (controlEndPoint) downloadBusy_.store(1);
    }
  }
  if (!DownloadBusy()) return 0;

  if (!HidHandle()) {
    // The flash protocol needs the HID interface; the boot loader only shows that the device
    // is there. Saying "started" here would leave the user waiting for an update that never
    // comes.
    log_message(
        "StartFirmwareDownload : the device answers only in its USB boot loader ; "
        "firmware cannot be written over this path.");
    downloadBusy_.store(0);
    if (downloadReportRef) downloadReportRef->finish(DownloadOutcome::BootLoaderOnly);
    return 0;
  }

  // From here on the busy flag keeps every other user off the handle; the worker clears it
  // as its last act.
  bridge.unlock();
  if (firmwareFileName.empty()) firmwareFileName = imagePath();
  if (downloadProgressRef) downloadProgressRef->store(0.0);
  // The previous worker has published its end already; collect it before starting anew.
  JoinDownloadThread();
  try {
    downloadThread_ = std::thread([this] {
      downloadFirmwareToHidThread(this);
      downloadBusy_.store(0);
    });
  } catch (const std::system_error& e) {
    log_message("StartFirmwareDownload : cannot start the download thread : %s", e.what());
    downloadBusy_.store(0);
    return 0;
  }
  return 1;
}

int downloadFirmwareToHidThread(MyUVCControl* c) {
  if (!c) return 0;
  if (!c->HidHandle()) {
    if (c->downloadReportRef) c->downloadReportRef->finish(DownloadOutcome::StartRefused);
    return 0;
  }
  if (c->downloadProgressRef) c->downloadProgressRef->store(0.0);
  const bool isBit = c->isBitFile != 0;
  const uint32_t start = isBit ? kBitStartAddress : kImgStartAddress;
  static const std::vector<uint8_t> kNoImage;
  DownloadReport localReport;
  DownloadReport& report = c->downloadReportRef ? *c->downloadReportRef : localReport;

  // Recorded before anything reaches the device, so that no way of ending early goes unseen.
  const std::string& device = c->deviceInstanceId;
  std::optional<UpdateJournalEntry> earlier;
  if (!device.empty()) {
    earlier = UpdateJournal::find(device);
    std::string error;
    const UpdateJournalEntry entry{device, c->usbPort, isBit ? ImageKind::Bit : ImageKind::Img,
                                   c->firmwareFileName, std::time(nullptr)};
    if (!UpdateJournal::record(entry, error))
      log_message("downloadFirmwareToHidThread : %s ; an interrupted update would go unnoticed.",
                  error.c_str());
  }
  const bool burnt = downloadFileToHidDevice(
      start, c->HidHandle(), c->firmwareImage ? *c->firmwareImage : kNoImage, c->firmwareFileName,
      isBit, c->downloadProgressRef, &report);
  const DownloadOutcome outcome = report.currentOutcome();
  if (!device.empty()) {
    std::string ignored;
    // Every page accepted: the flash holds the whole image, even if the device then refused
    // to leave flash-writing mode or to reset (the user is told to replug it).
    if (outcome == DownloadOutcome::Complete || outcome == DownloadOutcome::LeaveModeRefused ||
        outcome == DownloadOutcome::ResetRefused)
      UpdateJournal::clear(device);
    else if (outcomeNeverStarted(outcome) && earlier)
      UpdateJournal::record(*earlier, ignored);  // this attempt changed nothing; that one stands
    else if (outcomeNeverStarted(outcome))
      UpdateJournal::clear(device);
  }
  log_message(burnt ? "Success to burn FPGA firmware !" : "Fail to burn FPGA firmware !");

  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  std::string line =
      "EXIT THREAD : DOWNLOAD FIRMWARE TO HID THREAD , FILENAME : " + c->firmwareFileName +
      " , TIME : ";
  char time[64];
  std::snprintf(time, sizeof time, "%02d : %02d : %02d : %04d \n", local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
  line += time;
  debug_output(line);
  return 0;
}
