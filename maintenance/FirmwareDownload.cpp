/*
 * Runs the flash download and keeps the state it publishes. downloadFileToHidDevice checks the
 * image again, enters flash mode, erases the covered sectors through eraseSector, sends the size
 * and page records, then leaves flash mode and resets, updating a DownloadReport and an optional
 * progress atomic as it goes. DownloadReport::begin must run before the phases and finish once at
 * the end; finish derives failedPhase from the phase current at that moment. The outcome helpers
 * and describe functions classify and word DownloadOutcome and DownloadPhase values for watchers.
 */
#include "maintenance/FirmwareDownload.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "common/UniqueFd.h"
#include "common/log.h"
#include "link/HidReports.h"
#include "common/FileReading.h"
#include "link/ProtocolWait.h"
#include "platform/usb/HidBackend.h"

namespace tarvix::maint {

bool outcomeIsFinal(DownloadOutcome o) {
  // None and Running are the only values that are not final, so Complete and every failure count
  // as final.
  return o != DownloadOutcome::None && o != DownloadOutcome::Running;
}

// These are the outcomes set before flash-writing mode was entered. LeaveModeRefused and
// ResetRefused are neither never-started nor erased: the priority chain picks them only after the
// erase and every record succeeded.
bool outcomeNeverStarted(DownloadOutcome o) {
  switch (o) {
    case DownloadOutcome::StartRefused:
    case DownloadOutcome::BootLoaderOnly:
    case DownloadOutcome::FileVanished:
    case DownloadOutcome::FileChanged:
    case DownloadOutcome::FileInvalid:
    case DownloadOutcome::ImageTooLarge:
    case DownloadOutcome::EnterModeRefused:
      return true;
    default:
      return false;
  }
}

// The three failures the priority chain picks after erasing began but before a complete transfer.
bool outcomeLeftFlashErased(DownloadOutcome o) {
  return o == DownloadOutcome::EraseFailed || o == DownloadOutcome::PagesRefused ||
         o == DownloadOutcome::IncompleteTransfer;
}

std::string describePhase(DownloadPhase phase, int sector, int sectors) {
  switch (phase) {
    case DownloadPhase::Idle:
    // Idle shares Starting's text, so a report read before begin() still shows "starting".
    case DownloadPhase::Starting:
      return "starting";
    case DownloadPhase::EnteringFlashMode:
      return "entering flash mode";
    case DownloadPhase::Erasing:
      // Example: sector 3 and sectors 9 give "erasing sector 3 of 9"; both come from the report's
      // 1-based sector and its sectorCount.
      return "erasing sector " + std::to_string(sector) + " of " + std::to_string(sectors);
    case DownloadPhase::Writing:
      return "writing";
    case DownloadPhase::LeavingFlashMode:
      return "leaving flash mode";
    case DownloadPhase::Resetting:
      return "resetting";
    case DownloadPhase::Finished:
      return "finished";
  }
  // Reached only for a value outside the enumeration.
  return "";
}

const char* describeOutcome(DownloadOutcome o) {
  switch (o) {
    case DownloadOutcome::None:
      return "no firmware update has run";
    case DownloadOutcome::Running:
      return "the firmware update is running";
    case DownloadOutcome::Complete:
      return "firmware written completely; the device was reset";
    case DownloadOutcome::StartRefused:
      return "the firmware update could not be started";
    case DownloadOutcome::BootLoaderOnly:
      return "the device answers only in its USB boot loader, which cannot be written this way; "
             "nothing was written";
    case DownloadOutcome::FileVanished:
      return "the image file cannot be opened any more; nothing was written";
    case DownloadOutcome::FileChanged:
      return "the image file changed since it was checked; nothing was written";
    case DownloadOutcome::FileInvalid:
      return "the image file no longer passes the check; nothing was written";
    case DownloadOutcome::ImageTooLarge:
      return "the image does not fit the flash; nothing was written";
    case DownloadOutcome::EnterModeRefused:
      return "the device refused flash-writing mode; nothing was written";
    case DownloadOutcome::EraseFailed:
      return "erasing the flash failed; the old image in that area was erased and the device "
             "needs a successful update before it will work with that part again";
    case DownloadOutcome::PagesRefused:
      return "the device refused some pages; the old image in that area was erased and the "
             "device needs a successful update before it will work with that part again";
    case DownloadOutcome::IncompleteTransfer:
      return "the image was not sent completely; the old image in that area was erased and the "
             "device needs a successful update before it will work with that part again";
    case DownloadOutcome::LeaveModeRefused:
      return "the image was written, but the device refused to leave flash-writing mode and "
             "was not reset; unplug it and plug it in again";
    case DownloadOutcome::ResetRefused:
      return "the image was written, but the device refused the reset; unplug it and plug it "
             "in again";
  }
  // Reached only for a value outside the enumeration.
  return "unknown outcome";
}

void DownloadReport::begin() {
  // The counters are cleared before the phase and outcome are set, so a watcher that sees Running
  // reads counters from this run.
  sector.store(0);
  sectorCount.store(0);
  bytesSent.store(0);
  totalBytes.store(0);
  failedPhase.store(0);
  setPhase(DownloadPhase::Starting);
  outcome.store(static_cast<int>(DownloadOutcome::Running));
}

namespace {

// The step an outcome failed in; the routine has moved on to leave flash mode by then.
DownloadPhase phaseThatFailed(DownloadOutcome o, DownloadPhase current) {
  // By the time finish runs, a failure after erasing has moved the phase on to LeavingFlashMode or
  // later, so the step is taken from the outcome. Refusals before flash mode keep the phase they
  // happened in, such as Starting or EnteringFlashMode.
  switch (o) {
    case DownloadOutcome::Complete:
      return DownloadPhase::Idle;
    case DownloadOutcome::EraseFailed:
      return DownloadPhase::Erasing;
    case DownloadOutcome::PagesRefused:
    case DownloadOutcome::IncompleteTransfer:
      return DownloadPhase::Writing;
    case DownloadOutcome::LeaveModeRefused:
      return DownloadPhase::LeavingFlashMode;
    case DownloadOutcome::ResetRefused:
      return DownloadPhase::Resetting;
    default:
      return current;
  }
}

}  // namespace

void DownloadReport::finish(DownloadOutcome o) {
  // Must read the phase before setPhase(Finished) below overwrites it.
  failedPhase.store(static_cast<int>(phaseThatFailed(o, currentPhase())));
  // Outcome first: a watcher that sees "finished" must not find the download still running
  // and show a failed one as finished.
  outcome.store(static_cast<int>(o));
  setPhase(DownloadPhase::Finished);
}

}  // namespace tarvix::maint

namespace {

using namespace tarvix::maint;
namespace link = tarvix::link;

// The number of status polls after the settle wait before an erase counts as failed.
constexpr int kMaxErasePolls = 50;

// True when the device reports the sector not busy or the status request itself fails; false when
// the erase command is refused or all 50 polls still find it busy or without a status byte.
bool eraseSector(tarvix::platform::HidDevice& hid, uint8_t sector) {
  const link::ShortReport erase = link::encodeErase(sector);
  if (hid.sendOutputReport(erase.data(), erase.size()) < 0) return false;
  link::protocolWait(link::kEraseSettleMs);
  for (int poll = 0; poll < kMaxErasePolls; ++poll) {
    link::ShortReport status = link::eraseStatusBuffer();
    const int replied = hid.getInputReport(status.data(), status.size());
    const std::optional<bool> busy = link::decodeEraseStatus(status, replied);
    // A device that cannot report its erase status has always been trusted to be done after
    // the settle time; a reply without a status byte does not say finished.
    if (replied < 0 || (busy && !*busy)) return true;
    link::protocolWait(link::kErasePollIntervalMs);
  }
  return false;
}

}  // namespace

bool downloadFileToHidDevice(uint32_t startAddress, tarvix::platform::HidDevice* hid,
                             const std::vector<uint8_t>& image, const std::string& fileName,
                             bool isBit, std::atomic<double>* progress, DownloadReport* report) {
  DownloadReport localReport;
  // Without a caller's report a local one is used, so every step below can publish
  // unconditionally.
  DownloadReport& rep = report ? *report : localReport;
  auto publish = [progress](double value) {
    if (progress) progress->store(value);
  };
  // Every early exit goes through finish, so the report never stays Running after a refusal.
  auto refuse = [&rep](DownloadOutcome o) {
    rep.finish(o);
    return false;
  };
  rep.begin();
  if (!hid) return refuse(DownloadOutcome::StartRefused);

  const ImageKind kind = isBit ? ImageKind::Bit : ImageKind::Img;
  const uint64_t L = image.size();
  // The plan gives the sector range, the first page and the capacity from startAddress; the log
  // below quotes plan.capacity when fits is false.
  const FlashPlan plan = planFlashAt(kind, startAddress, L);
  if (L == 0) {
    log_message("downloadFileToHidDevice : %s is empty ; nothing was sent.", fileName.c_str());
    return refuse(DownloadOutcome::FileInvalid);
  }
  if (!plan.fits) {
    log_message(
        "downloadFileToHidDevice : %s is %llu bytes, but the flash holds at most %llu "
        "bytes from 0x%05X ; nothing was sent.",
        fileName.c_str(), static_cast<unsigned long long>(L),
        static_cast<unsigned long long>(plan.capacity), startAddress);
    return refuse(DownloadOutcome::ImageTooLarge);
  }

  // Narrowed only after plan.fits has bounded L by the flash capacity; total feeds the BIT size
  // record and the percentage.
  const uint32_t total = static_cast<uint32_t>(L);
  // Whoever hands the image in, nothing that fails the check reaches the device.
  const ImageContentCheck content =
      isBit ? checkFpgaImage(image.data(), L) : checkControllerImage(image.data(), L);
  if (!content.ok) {
    // An extra line is logged when a BIT image lacks even the header marker.
    if (isBit && !scanFpgaHeader(image.data(), L)) log_message("Parse FPGA FileHeader fail !");
    log_message("downloadFileToHidDevice : %s %s ; nothing was sent.", fileName.c_str(),
                content.problem.c_str());
    return refuse(DownloadOutcome::FileInvalid);
  }
  // Published only after every check passed, so a refused download reports zero bytes and zero
  // sectors.
  rep.totalBytes.store(L);
  rep.sectorCount.store(static_cast<int>(plan.sectorCount));

  rep.setPhase(DownloadPhase::EnteringFlashMode);
  const link::ShortReport enter = link::encodeFlashMode(link::FlashMode::Enter);
  // A negative return is the only refusal. Progress is then set to 0.0 and nothing more is sent,
  // not even the leave command.
  if (hid->sendFeatureReport(enter.data(), enter.size()) < 0) {
    log_message("downloadFileToHidDevice : hid_send_feature_report fail !");
    log_message("downloadFileToHidDevice : Failed to put device into flash writing mode.");
    publish(0.0);
    return refuse(DownloadOutcome::EnterModeRefused);
  }
  log_message("downloadFileToHidDevice : hid_send_feature_report ok !");

  rep.setPhase(DownloadPhase::Erasing);
  bool eraseFailed = false;
  // Every sector is attempted even after one fails. Example: startSector 2 and sectorCount 3 erase
  // sectors 2, 3 and 4 while the report's sector goes 1, 2, 3; sector numbers are sent modulo 256.
  for (uint32_t i = 0; i < plan.sectorCount; ++i) {
    rep.sector.store(static_cast<int>(i + 1));
    if (!eraseSector(*hid, static_cast<uint8_t>((plan.startSector + i) & 0xFF))) eraseFailed = true;
    // The mark is sticky: every sector after a failure says so again.
    if (eraseFailed) log_message("downloadFileToHidDevice : Flash sector erase failed.");
  }

  uint64_t sent = 0;
  bool recordRefused = false;
  uint64_t refusedPages = 0;
  // After a failed erase no record is sent; sent stays 0 and the leave command still follows.
  if (!eraseFailed) {
    rep.setPhase(DownloadPhase::Writing);
    uint16_t page = plan.startPage;
    // One buffer for every record: the padding of a short last record is not significant.
    link::PageReport record{};
    if (isBit) {
      // The BIT size record carries the total length and takes the first page; page advances past
      // it only when the device accepted it.
      link::encodeSizeRecord(record, page, total);
      if (hid->sendOutputReport(record.data(), record.size()) >= 0) {
        ++page;
      } else {
        log_message("downloadFileToHidDevice : Writing BIT size to device failed.");
        recordRefused = true;
      }
    }
    while (sent < L) {
      // Each record carries up to kFlashPageBytes of data behind its header. Example: 600 bytes in
      // 256-byte pages give records of 256, 256 and 88 bytes; the last record's bytes past 88
      // still hold the previous record's data.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(kFlashPageBytes, L - sent));
      std::memcpy(record.data() + link::kPageHeaderBytes, image.data() + sent, n);
      sent += n;
      link::encodePageHeader(record, page, n);
      if (hid->sendOutputReport(record.data(), record.size()) >= 0) {
        // Percent of the whole image sent so far, capped at 99 so that only the final step
        // publishes 100; a refused record publishes nothing.
        const double p = static_cast<double>(sent) * 100.0 / static_cast<double>(total);
        char line[260];
        std::snprintf(line, sizeof line, "current download progress : %.2f", p);
        log_message("%s", line);
        publish(std::min(p, 99.0));
      } else {
        // One line, not one per page: a device that left the bus refuses thousands.
        if (refusedPages++ == 0) log_message("downloadFileToHidDevice : Writing to device failed.");
        recordRefused = true;
      }
      // The page and sent advance even for a refused record, so the loop always ends with sent
      // equal to L; only a skipped loop leaves sent short.
      ++page;
      rep.bytesSent.store(sent);
    }
  }

  if (refusedPages > 1)
    log_message("downloadFileToHidDevice : %llu page records were refused.",
                static_cast<unsigned long long>(refusedPages));
  // Any refused record, the size record included, already fails the result.
  bool result = !recordRefused;
  bool incomplete = false;
  if (sent < L) {
    log_message("downloadFileToHidDevice : Failed to download entire file.");
    incomplete = true;
  }
  if (incomplete) result = false;
  // A value above 99 that the atomic held on entry is brought down, so only the final
  // publish(100.0) shows completion.
  if (progress && progress->load() > 99.0) publish(99.0);

  // Leaving flash mode is requested on every path that entered it, including a failed erase or
  // refused records.
  rep.setPhase(DownloadPhase::LeavingFlashMode);
  const link::ShortReport leave = link::encodeFlashMode(link::FlashMode::Leave);
  const bool leftMode = hid->sendFeatureReport(leave.data(), leave.size()) >= 0;
  if (!leftMode) {
    log_message("downloadFileToHidDevice : Failed to put device out of flash writing mode.");
    result = false;
  }
  bool resetRefused = false;
  // The reset is sent only when every earlier step succeeded and flash mode was left; otherwise
  // the device is not reset.
  if (leftMode && result) {
    rep.setPhase(DownloadPhase::Resetting);
    const link::ShortReport reset = link::encodeReset();
    if (hid->sendOutputReport(reset.data(), reset.size()) < 0) {
      log_message("downloadFileToHidDevice : Failed to reset device after file transfer.");
      result = false;
      resetRefused = true;
    }
  }

  // The first failing step, in the order erase, records, transfer, leave and reset, decides the
  // outcome, matching the order of the phases.
  DownloadOutcome outcome = DownloadOutcome::Complete;
  if (eraseFailed)
    outcome = DownloadOutcome::EraseFailed;
  else if (recordRefused)
    outcome = DownloadOutcome::PagesRefused;
  else if (incomplete)
    outcome = DownloadOutcome::IncompleteTransfer;
  else if (!leftMode)
    outcome = DownloadOutcome::LeaveModeRefused;
  else if (resetRefused)
    outcome = DownloadOutcome::ResetRefused;
  // finish runs before the 100 percent value, so a reader that sees 100 already finds the final
  // outcome; once flash mode was entered, 100 is published whatever the outcome.
  rep.finish(outcome);
  publish(100.0);
  log_message("downloadFileToHidDevice : TASK_UPDATE_COMPLETE ");
  return result;
}
