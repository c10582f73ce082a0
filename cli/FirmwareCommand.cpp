// tarvixctl firmware: checks an FPGA (.bit) or USB-controller (.img) image and writes it into
// the device's flash, the maintenance window's firmware update.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>

#include "cli/FirmwareWriting.h"
#include "common/TerminalText.h"
#include "platform/usb/HotplugMonitor.h"
#include "presentation/StatusText.h"

namespace tarvix::cli {
namespace {

using namespace tarvix::maint;

// Provides the firmware check and update subcommands, registered through kFirmwareGroup. check
// runs checkImage alone. update sends --all to updateEveryCard; otherwise it checks the image,
// opens the device and asks for confirmation unless --yes is given. Only then does it take the
// writer lock and confirm that the file still matches the earlier check. It runs a FirmwareUpdate
// while polling its progress into a ProgressView, with interrupts held off. Afterwards it reopens
// the restarted device and prints its firmware version.
constexpr char kIntro[] =
    "Checks a firmware image, or writes it into the device's flash: an FPGA bitstream (.bit)\n"
    "at 0x40000 behind a size record, a USB-controller image (.img) at 0.";
constexpr int kBarWidth = 30;

int check(Cli& cli, const Args& args) {
  expectOperands(args, 1, 1, "firmware check", "firmware check FILE");
  bool ok = false;
  checkImage(cli, args[0], ok);
  // A refused image gives kExitUsage, the exit status 2 that the help text names.
  if (!ok) return kExitUsage;
  cli.out << "Check: passed; the image would be written as shown.\n";
  return kExitOk;
}

// Shows an update's progress: a bar redrawn in place on a terminal, plain lines on a change
// of phase and every 10 percent otherwise.
class ProgressView {
 public:
  ProgressView(std::ostream& out, bool terminal, const FirmwareUpdate& update)
      : out_(out), terminal_(terminal), update_(update) {}

  void show() { draw(progressOf(update_)); }
  // The last line of a failed run.
  void showFailure() { draw(failureOf(update_)); }
  void end() {
    // A newline ends the in-place bar only if one was drawn, so later output starts on its own
    // line.
    if (terminal_ && lastWidth_ > 0) out_ << "\n" << std::flush;
  }

 private:
  // On a terminal, every call redraws the bar. Otherwise a line is printed only when the text
  // changes or the percent enters another tenth; for example, 47.5 then 49.9 print once (decile
  // 4), and 50.0 prints again.
  void draw(const ProgressState& s) {
    if (terminal_) return drawBar(s);
    const int decile = static_cast<int>(s.percent / 10.0);
    if (s.text == lastText_ && decile == lastDecile_) return;
    lastText_ = s.text;
    lastDecile_ = decile;
    out_ << "firmware: " << s.numbers << "  " << s.text << "\n" << std::flush;
  }
  // Redraws the bar in place on the terminal's line.
  void drawBar(const ProgressState& s) {
    std::string line = "\r" + bar(s.percent, kBarWidth) + " " + s.numbers + "  " + s.text;
    // A shorter line is padded with spaces to the previous width, so the previous line's tail is
    // overwritten; a 60-character line followed by a 52-character one gets 8 spaces.
    if (line.size() < lastWidth_) line += std::string(lastWidth_ - line.size(), ' ');
    lastWidth_ = line.size();
    TerminalSafeBuf::verbatim(out_, line);
    out_.flush();
  }

  std::ostream& out_;
  bool terminal_;
  // update_ is a reference, so the FirmwareUpdate must outlive the view; in update() both live in
  // the same block.
  const FirmwareUpdate& update_;
  size_t lastWidth_ = 0;
  std::string lastText_;
  int lastDecile_ = -1;
};

bool confirmed(Cli& cli, const std::string& path, const OpenDevice& device) {
  // snprintf truncates the question to 255 characters, so a long path is cut short.
  char question[256];
  std::snprintf(question, sizeof question,
                "Write %s into the flash of device %d (%04X:%04X)? [y/N] ", path.c_str(),
                device.number(), static_cast<unsigned>(device.vendorId()),
                static_cast<unsigned>(device.productId()));
  cli.out << question << std::flush;
  return yesAnswer();
}

int update(Cli& cli, const Args& argsIn) {
  Args args = argsIn;
  const bool yes = takeFlag(args, "--yes");
  const bool every = takeFlag(args, "--all");
  const bool json = takeFlag(args, "--json");
  expectOperands(args, 1, 1, "firmware update", "firmware update FILE [--all [--json]] [--yes]");
  if (json && !every) usageError("firmware update", "--json goes with --all");
  const std::string path = args[0];
  // --all goes to updateEveryCard before the single-device check and prompt.
  if (every) return updateEveryCard(cli, path, yes, json);
  bool ok = false;
  const ImageInspection checked = checkImage(cli, path, ok);
  if (!ok) return kExitUsage;
  requireAnswerable(yes);

  // The hotplug monitor is obtained before the write and is later given to reopenAfterReset.
  auto monitor = cli.hotplugMonitor();
  auto device = cli.open();
  if (!yes && !confirmed(cli, path, *device)) {
    cli.out << "Cancelled; nothing was written.\n";
    return kExitCancelled;
  }
  // Taken only now: a prompt left open must not keep every other writer off the device.
  os::DeviceLock lock = cli.lockForWriting(*device, "a firmware update");
  // The file is checked again under the lock against the earlier inspection, because the prompt
  // may have waited while the file changed.
  if (!stillTheCheckedImage(cli, path, checked)) return kExitUsage;
  // The device's whereabouts are saved before the write, since reopenAfterReset needs them once
  // the device has restarted.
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
    // Progress is polled only when start reports TXUVC_DOWNLOAD_STARTED; otherwise startResult is
    // passed to failureMessage.
    if (startResult == TXUVC_DOWNLOAD_STARTED) {
      while (update.running()) {
        view.show();
        std::this_thread::sleep_for(kWatchInterval);
      }
      // The last draw shows the final progress on success and the failure state otherwise.
      if (update.wait() == DownloadOutcome::Complete)
        view.show();
      else
        view.showFailure();
    }
    view.end();
    outcome = update.outcome();
    held.release();
  }

  if (outcome != DownloadOutcome::Complete)
    deviceFailed("firmware update failed: " + failureMessage(outcome, startResult, checked));
  cli.out << "Firmware written; waiting for the device to restart...\n" << std::flush;
  // The old handle is dropped before reopening, and the same lock is passed on to the reopened
  // device.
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
    {"update", "FILE [--all [--json]] [--yes]",
     "Writes the image into the device's flash with live progress, then waits for the device\n"
     "to restart and reports its firmware version. Asks for confirmation on a terminal; --yes\n"
     "writes without asking (required without a terminal). Exit status 0 only when the whole\n"
     "image was written and the device restarted; 4 when the confirmation was answered no;\n"
     "1 \"device busy: ...\" when another program is changing the device. Interrupts\n"
     "(Ctrl-C, SIGTERM, SIGHUP) wait until the flash is written or has failed.\n"
     "--all checks the image once and writes it into every attached device at once, each\n"
     "under its own writer lock: one progress line per device, then a table of each one's\n"
     "outcome (updated, failed, busy, not opened, did not come back), firmware version after\n"
     "the restart and time, and each failure on standard error. A busy or failing device is\n"
     "reported and the others go on; each device's interrupted update is remembered for it.\n"
     "Exit status 0 only when every device was updated and came back, 1 otherwise, 3 when none\n"
     "is attached. --json prints, instead of the plan, progress and table, one document:\n"
     "{\"file\", \"ok\", \"devices\": [{\"number\", \"instance_id\", \"port\", \"ok\", \"outcome\",\n"
     "\"message\" (when not updated), \"firmware_version\", \"fpga_version\", \"seconds\"}]}.",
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
