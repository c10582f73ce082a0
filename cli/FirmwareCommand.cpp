// tarvixctl firmware: checks an FPGA (.bit) or USB-controller (.img) image and writes it into
// the device's flash, the maintenance window's firmware update.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/Cli.h"
#include "common/TerminalText.h"
#include "common/log.h"
#include "common/text.h"
#include "presentation/StatusText.h"
#include "maintenance/FirmwareImage.h"
#include "maintenance/FirmwareUpdate.h"
#include "platform/usb/HotplugMonitor.h"

namespace tarvix::cli {
namespace {

using namespace tarvix::maint;

constexpr char kIntro[] =
    "Checks a firmware image, or writes it into the device's flash: an FPGA bitstream (.bit)\n"
    "at 0x40000 behind a size record, a USB-controller image (.img) at 0.";
constexpr auto kWatchInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

void printPlan(std::ostream& out, const std::string& path, const ImageInspection& r) {
  for (const std::string& line : describeImagePlan(path, r)) out << line << "\n";
}

// The verdict of the pre-start check, as the maintenance window would give it.
// A refused file gets no plan: nothing would be erased for it.
ImageInspection checkImage(Cli& cli, const std::string& path, bool& ok) {
  const ImageInspection r = inspectImageFile(path);
  ok = r.verdict == ImageVerdict::Ok;
  if (ok) {
    printPlan(cli.out, path, r);
    if (!r.warning.empty()) cli.out << "Warning: " << path << " " << r.warning << "\n";
  } else {
    cli.out.flush();
    cli.err << "tarvixctl: refused: " << r.reason(path) << "\n";
  }
  return r;
}

int check(Cli& cli, const Args& args) {
  expectOperands(args, 1, 1, "firmware check", "firmware check FILE");
  bool ok = false;
  checkImage(cli, args[0], ok);
  if (!ok) return kExitUsage;
  cli.out << "Check: passed; the image would be written as shown.\n";
  return kExitOk;
}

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

// Shows an update's progress: a bar redrawn in place on a terminal, plain lines on a change
// of phase and every 10 percent otherwise.
class ProgressView {
 public:
  ProgressView(std::ostream& out, bool terminal, const FirmwareUpdate& update)
      : out_(out), terminal_(terminal), update_(update), report_(update.report) {}

  void show() {
    const double progress = std::min(update_.downloadProgress.load(), 100.0);
    const DownloadPhase phase = report_.currentPhase();
    const std::string text =
        describePhase(phase, report_.sector.load(), report_.sectorCount.load());
    if (terminal_) return drawBar(progress, text);
    const int decile = static_cast<int>(progress / 10.0);
    if (text == lastText_ && decile == lastDecile_) return;
    lastText_ = text;
    lastDecile_ = decile;
    out_ << "firmware: " << numbers(progress) << "  " << text << "\n" << std::flush;
  }
  // The last line of a failed run: the real count and the phase that failed, never 100%.
  void showFailure() {
    const uint64_t sent = report_.bytesSent.load();
    const uint64_t total = report_.totalBytes.load();
    const double progress = total ? static_cast<double>(sent) * 100.0 / static_cast<double>(total)
                                  : 0.0;
    const std::string text =
        "failed while " + describePhase(report_.phaseOfFailure(), report_.sector.load(),
                                        report_.sectorCount.load());
    if (terminal_) return drawBar(progress, text);
    out_ << "firmware: " << numbers(progress) << "  " << text << "\n" << std::flush;
  }
  void end() {
    if (terminal_ && lastWidth_ > 0) out_ << "\n" << std::flush;
  }

 private:
  std::string numbers(double progress) const {
    char text[96];
    std::snprintf(text, sizeof text, "%5.1f%%  %llu/%llu bytes", progress,
                  static_cast<unsigned long long>(report_.bytesSent.load()),
                  static_cast<unsigned long long>(report_.totalBytes.load()));
    return text;
  }
  // Redraws the bar in place on the terminal's line.
  void drawBar(double progress, const std::string& text) {
    const int filled = static_cast<int>(progress * kBarWidth / 100.0);
    std::string line = "\r[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(kBarWidth - filled), '.') + "] " +
                       numbers(progress) + "  " + text;
    if (line.size() < lastWidth_) line += std::string(lastWidth_ - line.size(), ' ');
    lastWidth_ = line.size();
    TerminalSafeBuf::verbatim(out_, line);
    out_.flush();
  }

  std::ostream& out_;
  bool terminal_;
  const FirmwareUpdate& update_;
  const DownloadReport& report_;
  size_t lastWidth_ = 0;
  std::string lastText_;
  int lastDecile_ = -1;
};

bool confirmed(Cli& cli, const std::string& path, const OpenDevice& device) {
  char question[256];
  std::snprintf(question, sizeof question,
                "Write %s into the flash of device %d (%04X:%04X)? [y/N] ", path.c_str(),
                device.number(), static_cast<unsigned>(device.vendorId()),
                static_cast<unsigned>(device.productId()));
  cli.out << question << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

int update(Cli& cli, const Args& argsIn) {
  Args args = argsIn;
  const bool yes = takeFlag(args, "--yes");
  expectOperands(args, 1, 1, "firmware update", "firmware update FILE [--yes]");
  const std::string path = args[0];
  bool ok = false;
  const ImageInspection checked = checkImage(cli, path, ok);
  if (!ok) return kExitUsage;
  const bool interactive = ::isatty(STDIN_FILENO) != 0;
  if (!yes && !interactive)
    usageError("firmware update",
               "not asking for confirmation without a terminal; pass --yes to write the firmware");

  auto monitor = cli.hotplugMonitor();
  auto device = cli.open();
  if (!yes && !confirmed(cli, path, *device)) {
    cli.out << "Cancelled; nothing was written.\n";
    return kExitCancelled;
  }
  // Taken only now: a prompt left open must not keep every other writer off the device.
  os::DeviceLock lock = cli.lockForWriting(*device, "a firmware update");
  // What is written is the image shown above, byte for byte; a file that no longer holds it
  // (changed at the prompt) is refused rather than trusted either way.
  const ImageInspection again = inspectImageFile(path);
  if (again.verdict != ImageVerdict::Ok || !again.bytes || *again.bytes != *checked.bytes) {
    cli.err << "tarvixctl: refused: " << path << " changed while it was checked\n";
    return kExitUsage;
  }
  rememberCheckedImage(path, std::make_shared<const ImageInspection>(checked));
  const Cli::Whereabouts where = Cli::whereabouts(*device);
  MyUVCControl* connection = device->connection();

  const bool terminal = ::isatty(STDOUT_FILENO) != 0;
  if (terminal) cli.out << "Writing firmware; Ctrl-C is ignored until the flash is done.\n";
  DownloadOutcome outcome = DownloadOutcome::None;
  int startResult = -1;
  {
    NoInterrupts noInterrupts;
    HeldLog held;
    FirmwareUpdate update(connection);
    startResult = update.start(path);
    ProgressView view(cli.out, terminal, update);
    if (startResult == TXUVC_DOWNLOAD_STARTED) {
      while (update.running()) {
        view.show();
        std::this_thread::sleep_for(kWatchInterval);
      }
      if (update.wait() == DownloadOutcome::Complete)
        view.show();
      else
        view.showFailure();
    }
    view.end();
    outcome = update.outcome();
    held.release();
  }

  if (outcome != DownloadOutcome::Complete) {
    std::string why = describeOutcome(outcome);
    if (startResult != TXUVC_DOWNLOAD_STARTED)
      why = "TXUVC_DOWNLOAD_OUR_FIRMWARE returned " + std::to_string(startResult) + ": " + why;
    if (outcomeLeftFlashErased(outcome)) {
      // The area the erase covered, and what lives there.
      const FlashPlan& plan = checked.plan;
      why += " (" + std::string(checked.kind == ImageKind::Bit ? "the FPGA" : "the USB controller") +
             "; flash " + eraseRangeText(plan) + ")";
    }
    deviceFailed("firmware update failed: " + why);
  }
  cli.out << "Firmware written; waiting for the device to restart...\n" << std::flush;
  device.reset();
  device = cli.reopenAfterReset(*monitor, where, lock);
  uint32_t version = 0;
  if (!device->connection()->GetFirmwareVer(&version))
    deviceFailed("the device came back but GetFirmwareVer failed: it did not answer");
  cli.out << "Firmware Version: " << StatusText::firmwareDate(version) << "\n"
          << "FPGA Version: " << StatusText::fpgaVersion(version) << "\n";
  return kExitOk;
}

const Subcommand kSubcommands[] = {
    {"check", "FILE",
     "The check made before an update, and what would be written where: kind, start address,\n"
     "size, pages and sectors. Exit status 2 with the reason when the file would be refused.",
     check},
    {"update", "FILE [--yes]",
     "Writes the image into the device's flash with live progress, then waits for the device\n"
     "to restart and reports its firmware version. Asks for confirmation on a terminal; --yes\n"
     "writes without asking (required without a terminal). Exit status 0 only when the whole\n"
     "image was written and the device restarted; 4 when the confirmation was answered no;\n"
     "1 \"device busy: ...\" when another program is changing the device. Interrupts\n"
     "(Ctrl-C, SIGTERM, SIGHUP) wait until the flash is written or has failed.",
     update},
};

void usage(std::ostream& out) { printSubcommands(out, "firmware", kIntro, kSubcommands); }

int run(Cli& cli, const Args& args) {
  return runSubcommand(cli, args, "firmware", kIntro, kSubcommands);
}

}  // namespace

extern const CommandGroup kFirmwareGroup{
    "firmware", "check or write an FPGA or USB-controller firmware image", usage, run};

}  // namespace tarvix::cli
