#pragma once
// What tarvixctl's firmware writes share, whether of one card or of every attached card: the
// image check and its plan, the log held back while progress is drawn, the interrupts held off
// while a flash is written, the progress texts and the verdict. Main thread only.

#include <chrono>
#include <csignal>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/Cli.h"
#include "common/log.h"
#include "maintenance/FirmwareImage.h"
#include "maintenance/FirmwareUpdate.h"

namespace tarvix::cli {

// How often progress is looked at and drawn.
constexpr auto kWatchInterval = std::chrono::milliseconds(100);

// The verdict of the pre-start check, as the maintenance window would give it, with the plan
// on standard output; a refused file gets no plan (nothing would be erased for it) and its
// reason goes to standard error.
maint::ImageInspection checkImage(Cli& cli, const std::string& path, bool& ok);

// A write asks first; without --yes it needs a terminal to ask on (a usage error otherwise).
void requireAnswerable(bool yes);

// Log lines would tear the progress display apart; with --verbose they are kept and shown
// afterwards, all but the one-per-page progress lines, a run of equal lines as one. Without
// it they stay hidden like every other diagnostic line: the verdict says what happened.
class HeldLog {
 public:
  HeldLog() : wasShown_(diagnosticsShown()) {
    setLogObserver([this](LogKind kind, std::string_view line) {
      if (kind == LogKind::Trace ||
          line.find("current download progress") != std::string_view::npos)
        return;
      std::lock_guard lock(mutex_);
      if (!lines_.empty() && lines_.back().first == line) {
        ++lines_.back().second;
        return;
      }
      lines_.emplace_back(std::string(line), 1);
    });
    setDiagnosticsShown(false);
  }
  ~HeldLog() { release(); }
  void release() {
    if (released_) return;
    released_ = true;
    setLogObserver(nullptr);
    setDiagnosticsShown(wasShown_);
    if (!wasShown_) return;
    std::lock_guard lock(mutex_);
    for (const auto& [line, times] : lines_) {
      std::cerr << line;
      if (times > 1) std::cerr << "  (the line above " << times - 1 << " more times)\n";
    }
    std::cerr.flush();
  }

 private:
  const bool wasShown_;
  bool released_ = false;
  std::mutex mutex_;
  std::vector<std::pair<std::string, int>> lines_;
};

// An interrupted transfer leaves the device in flash-writing mode with half an image: the
// write finishes (or fails) and its verdict is printed whatever asks the program to stop.
class NoInterrupts {
 public:
  NoInterrupts() {
    for (size_t i = 0; i < std::size(kSignals); ++i) old_[i] = std::signal(kSignals[i], SIG_IGN);
  }
  ~NoInterrupts() {
    for (size_t i = 0; i < std::size(kSignals); ++i) std::signal(kSignals[i], old_[i]);
  }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  void (*old_[std::size(kSignals)])(int);
};

// What an update shows at one moment: how far it is, the byte counts and the phase it is in;
// once failed, the real count and the phase that failed, never 100%.
struct ProgressState {
  double percent = 0.0;
  std::string numbers;  // " 45.0%  262144/582369 bytes"
  std::string text;     // "writing", "failed while erasing sector 3 of 9"
};
std::string progressNumbers(double percent, const maint::DownloadReport& report);
ProgressState progressOf(const maint::FirmwareUpdate& update);
ProgressState failureOf(const maint::FirmwareUpdate& update);
// "[#####.....]", `width` characters between the brackets.
std::string bar(double percent, int width);

// Why an update that did not complete failed, for the user: the outcome, the start's result
// when it never started, and the flash area left erased.
std::string failureMessage(maint::DownloadOutcome outcome, int startResult,
                           const maint::ImageInspection& checked);
// What is written is the image shown before the prompt, byte for byte: true when the file
// still holds it (which the update then sends); false, said on standard error, when it
// changed at the prompt: it is refused rather than trusted either way.
bool stillTheCheckedImage(Cli& cli, const std::string& path, const maint::ImageInspection& checked);
// Reads the answer to a [y/N] question from standard input.
bool yesAnswer();

// firmware update FILE --all: every attached card at once. The exit status.
int updateEveryCard(Cli& cli, const std::string& path, bool yes, bool json);

}  // namespace tarvix::cli
