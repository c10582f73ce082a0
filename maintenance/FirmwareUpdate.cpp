#include "maintenance/FirmwareUpdate.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <system_error>

#include "common/log.h"
#include "control/MyUVCControl.h"
#include "control/TxuvcApi.h"
#include "maintenance/FirmwareImage.h"
#include "maintenance/UpdateJournal.h"

namespace tarvix::maint {

FirmwareUpdate::FirmwareUpdate(MyUVCControl* connection) : connection_(connection) {}

FirmwareUpdate::~FirmwareUpdate() { wait(); }

DownloadOutcome FirmwareUpdate::wait() {
  if (thread_.joinable()) thread_.join();
  return outcome();
}

int FirmwareUpdate::start(const std::string& imagePath) {
  // The download in flight owns this update's report and progress: leave them alone.
  if (running()) {
    log_message("Fail to burn FPGA firmware !");
    return TXUVC_DOWNLOAD_REFUSED;
  }
  wait();  // an earlier download of this update has ended; collect its thread
  burningFlag.store(1);
  downloadProgress.store(0.0);
  const int result = request(imagePath);
  if (result != TXUVC_DOWNLOAD_STARTED) {
    // A started download says how it ended when it has: started is not burnt.
    log_message("Fail to burn FPGA firmware !");
    burningFlag.store(0);
  }
  return result;
}

int FirmwareUpdate::request(const std::string& path) {
  MyUVCControl* const c = connection_;
  trace_message("TXUVC_DOWNLOAD_OUR_FIRMWARE [%08X] , pszFileName : %s \n", tarvix::traceId(c),
                path.c_str());
  auto refuse = [this](DownloadOutcome o, int code) {
    report.finish(o);
    return code;
  };
  if (!isOpenConnection(c) || c->DownloadBusy())
    return refuse(DownloadOutcome::StartRefused, TXUVC_DOWNLOAD_REFUSED);

  report.begin();
  const ImagePathClass kind = classifyImagePath(path);
  if (!kind.isImagePath) return refuse(DownloadOutcome::StartRefused, TXUVC_DOWNLOAD_BAD_FILE);
  isBitFile_ = false;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return refuse(DownloadOutcome::FileVanished, TXUVC_DOWNLOAD_BAD_FILE);
  if (st.st_size == 0) return refuse(DownloadOutcome::FileInvalid, TXUVC_DOWNLOAD_EMPTY_FILE);
  isBitFile_ = kind.kind == ImageKind::Bit;

  // The image the pre-start check read and passed is the one sent, byte for byte, whatever
  // became of the file since; without a check for this path it is read and checked now.
  std::shared_ptr<const ImageInspection> image = lastCheckedImage(path);
  if (!image) image = std::make_shared<const ImageInspection>(inspectImageFile(path));
  const ImageInspection& now = *image;
  if (now.verdict != ImageVerdict::Ok || !now.bytes) {
    log_message("TXUVC_DOWNLOAD_OUR_FIRMWARE : %s ; nothing was sent.", now.reason(path).c_str());
    if (now.verdict == ImageVerdict::TooLarge)
      return refuse(DownloadOutcome::ImageTooLarge, TXUVC_DOWNLOAD_TOO_LARGE);
    return refuse(now.verdict == ImageVerdict::CannotOpen ? DownloadOutcome::FileVanished
                                                          : DownloadOutcome::FileInvalid,
                  TXUVC_DOWNLOAD_FILE_REFUSED);
  }
  fileName_ = path;
  image_ = now.bytes;

  if (!c->StartFirmwareDownload())
    return refuse(c->OnlyBootLoaderAnswered() ? DownloadOutcome::BootLoaderOnly
                                              : DownloadOutcome::StartRefused,
                  TXUVC_DOWNLOAD_REFUSED);
  try {
    thread_ = std::thread([this] { downloadFirmwareToHidThread(); });
  } catch (const std::system_error& e) {
    log_message("StartFirmwareDownload : cannot start the download thread : %s", e.what());
    c->EndFirmwareDownload();
    return refuse(DownloadOutcome::StartRefused, TXUVC_DOWNLOAD_REFUSED);
  }
  return TXUVC_DOWNLOAD_STARTED;
}

void FirmwareUpdate::downloadFirmwareToHidThread() {
  MyUVCControl* const c = connection_;
  const bool isBit = isBitFile_;
  const uint32_t start = isBit ? kBitStartAddress : kImgStartAddress;

  // Recorded before anything reaches the device, so that no way of ending early goes unseen.
  const std::string& device = c->InstanceId();
  std::optional<UpdateJournalEntry> earlier;
  if (!device.empty()) {
    earlier = UpdateJournal::find(device);
    std::string error;
    const UpdateJournalEntry entry{device, c->UsbPort(), isBit ? ImageKind::Bit : ImageKind::Img,
                                   fileName_, std::time(nullptr)};
    if (!UpdateJournal::record(entry, error))
      log_message("downloadFirmwareToHidThread : %s ; an interrupted update would go unnoticed.",
                  error.c_str());
  }
  const bool burnt = downloadFileToHidDevice(start, c->HidHandle(), *image_, fileName_, isBit,
                                             &downloadProgress, &report);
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
  char time[64];
  std::snprintf(time, sizeof time, "%02d : %02d : %02d : %04d \n", local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
  debug_output("EXIT THREAD : DOWNLOAD FIRMWARE TO HID THREAD , FILENAME : " + fileName_ +
               " , TIME : " + time);
  c->EndFirmwareDownload();
  burningFlag.store(0);  // the last act: from here on the update touches nothing
}

}  // namespace tarvix::maint
