/*
 * Implements the steps that the firmware writes of one card and of every attached card share.
 * checkImage inspects the file and prints either its plan or the refusal, and the ImageInspection
 * it returns is kept by the caller. That inspection is later compared byte for byte by
 * stillTheCheckedImage, just before writing, and used by failureMessage to name the erased flash
 * area. progressOf and failureOf turn a FirmwareUpdate's live report into the ProgressState that a
 * progress view draws with bar.
 */
#include "cli/FirmwareWriting.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>

namespace tarvix::cli {

using namespace tarvix::maint;

namespace {

void printPlan(std::ostream& out, const std::string& path, const ImageInspection& r) {
  for (const std::string& line : describeImagePlan(path, r)) out << line << "\n";
}

}  // namespace

ImageInspection checkImage(Cli& cli, const std::string& path, bool& ok) {
  const ImageInspection r = inspectImageFile(path);
  ok = r.verdict == ImageVerdict::Ok;
  if (ok) {
    printPlan(cli.out, path, r);
    if (!r.warning.empty()) cli.out << "Warning: " << path << " " << r.warning << "\n";
  } else {
    // Standard output is flushed first, so text already printed there comes before the refusal
    // when both streams share a terminal.
    cli.out.flush();
    cli.err << "tarvixctl: refused: " << r.reason(path) << "\n";
  }
  return r;
}

void requireAnswerable(bool yes) {
  // With --yes nothing is asked, so any standard input will do; without it, a standard input that
  // is not a terminal is a usage error.
  if (!yes && ::isatty(STDIN_FILENO) == 0)
    usageError("firmware update",
               "not asking for confirmation without a terminal; pass --yes to write the firmware");
}

std::string progressNumbers(double percent, const DownloadReport& report) {
  char text[96];
  std::snprintf(text, sizeof text, "%5.1f%%  %llu/%llu bytes", percent,
                static_cast<unsigned long long>(report.bytesSent.load()),
                static_cast<unsigned long long>(report.totalBytes.load()));
  return text;
}

ProgressState progressOf(const FirmwareUpdate& update) {
  const DownloadReport& report = update.report;
  ProgressState s;
  // Capped at 100 so the percentage and the bar never show more than a full transfer.
  s.percent = std::min(update.downloadProgress.load(), 100.0);
  s.numbers = progressNumbers(s.percent, report);
  s.text = describePhase(report.currentPhase(), report.sector.load(), report.sectorCount.load());
  return s;
}

ProgressState failureOf(const FirmwareUpdate& update) {
  const DownloadReport& report = update.report;
  ProgressState s;
  const uint64_t sent = report.bytesSent.load();
  const uint64_t total = report.totalBytes.load();
  // Taken from the byte counts rather than the progress figure, so a failure shows how far the
  // data really got: 262144 of 582369 bytes gives 45.0. When the total is still zero it shows 0
  // instead of dividing by zero.
  s.percent = total ? static_cast<double>(sent) * 100.0 / static_cast<double>(total) : 0.0;
  s.numbers = progressNumbers(s.percent, report);
  s.text = "failed while " + describePhase(report.phaseOfFailure(), report.sector.load(),
                                           report.sectorCount.load());
  return s;
}

std::string bar(double percent, int width) {
  // With 45 percent and width 20, 45 * 20 / 100 = 9 '#' and 11 '.'; the clamp keeps a negative or
  // over-100 percentage inside the brackets.
  const int filled = std::clamp(static_cast<int>(percent * width / 100.0), 0, width);
  return "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(width - filled), '.') + "]";
}

std::string failureMessage(DownloadOutcome outcome, int startResult,
                           const ImageInspection& checked) {
  std::string why = describeOutcome(outcome);
  // An update whose start did not return TXUVC_DOWNLOAD_STARTED is reported with the start's own
  // result in front.
  if (startResult != TXUVC_DOWNLOAD_STARTED)
    why = "TXUVC_DOWNLOAD_OUR_FIRMWARE returned " + std::to_string(startResult) + ": " + why;
  if (outcomeLeftFlashErased(outcome)) {
    // The area the erase covered, and what lives there.
    why += " (" + std::string(checked.kind == ImageKind::Bit ? "the FPGA" : "the USB controller") +
           "; flash " + eraseRangeText(checked.plan) + ")";
  }
  return why;
}

bool stillTheCheckedImage(Cli& cli, const std::string& path, const ImageInspection& checked) {
  const ImageInspection again = inspectImageFile(path);
  // A file that no longer inspects as Ok, has no bytes, or differs in any byte is refused.
  // checked.bytes is dereferenced, so this is only called after a check whose verdict was Ok.
  if (again.verdict != ImageVerdict::Ok || !again.bytes || *again.bytes != *checked.bytes) {
    cli.err << "tarvixctl: refused: " << path << " changed while it was checked\n";
    return false;
  }
  rememberCheckedImage(path, std::make_shared<const ImageInspection>(checked));
  return true;
}

bool yesAnswer() {
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  // Only these four exact answers count as yes, so "Yes" or an empty line is a no, and so is the
  // end of input.
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

}  // namespace tarvix::cli
