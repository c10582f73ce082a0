// tarvixctl firmware: checks an FPGA (.bit) or USB-controller (.img) image and writes it into
// the device's flash, the maintenance window's firmware update.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/Cli.h"
#include "common/TerminalText.h"
#include "common/log.h"
#include "common/text.h"
#include "presentation/StatusText.h"
#include "maintenance/DeviceWriteLock.h"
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

// What an update shows at one moment: how far it is, the byte counts and the phase it is in;
// once failed, the real count and the phase that failed, never 100%.
struct ProgressState {
  double percent = 0.0;
  std::string numbers;  // " 45.0%  262144/582369 bytes"
  std::string text;     // "writing", "failed while erasing sector 3 of 9"
};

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
  s.percent = total ? static_cast<double>(sent) * 100.0 / static_cast<double>(total) : 0.0;
  s.numbers = progressNumbers(s.percent, report);
  s.text = "failed while " + describePhase(report.phaseOfFailure(), report.sector.load(),
                                           report.sectorCount.load());
  return s;
}

std::string bar(double percent, int width) {
  const int filled = std::clamp(static_cast<int>(percent * width / 100.0), 0, width);
  return "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(width - filled), '.') + "]";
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
    if (terminal_ && lastWidth_ > 0) out_ << "\n" << std::flush;
  }

 private:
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
    if (line.size() < lastWidth_) line += std::string(lastWidth_ - line.size(), ' ');
    lastWidth_ = line.size();
    TerminalSafeBuf::verbatim(out_, line);
    out_.flush();
  }

  std::ostream& out_;
  bool terminal_;
  const FirmwareUpdate& update_;
  size_t lastWidth_ = 0;
  std::string lastText_;
  int lastDecile_ = -1;
};

// Why an update that did not complete failed, for the user: the outcome, the start's result
// when it never started, and the flash area left erased.
std::string failureMessage(DownloadOutcome outcome, int startResult,
                           const ImageInspection& checked) {
  std::string why = describeOutcome(outcome);
  if (startResult != TXUVC_DOWNLOAD_STARTED)
    why = "TXUVC_DOWNLOAD_OUR_FIRMWARE returned " + std::to_string(startResult) + ": " + why;
  if (outcomeLeftFlashErased(outcome)) {
    // The area the erase covered, and what lives there.
    why += " (" + std::string(checked.kind == ImageKind::Bit ? "the FPGA" : "the USB controller") +
           "; flash " + eraseRangeText(checked.plan) + ")";
  }
  return why;
}

// What is written is the image shown before the prompt, byte for byte; a file that no longer
// holds it (changed at the prompt) is refused rather than trusted either way.
bool stillTheCheckedImage(Cli& cli, const std::string& path, const ImageInspection& checked) {
  const ImageInspection again = inspectImageFile(path);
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
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

int updateAll(Cli& cli, const std::string& path, bool yes, bool json);

bool confirmed(Cli& cli, const std::string& path, const OpenDevice& device) {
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
  if (every) return updateAll(cli, path, yes, json);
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
  if (!stillTheCheckedImage(cli, path, checked)) return kExitUsage;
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

  if (outcome != DownloadOutcome::Complete)
    deviceFailed("firmware update failed: " + failureMessage(outcome, startResult, checked));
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

// --- every attached card at once ---------------------------------------------------------

using Clock = std::chrono::steady_clock;

// One card of an update of every card: its own connection, writer lock and update object.
struct CardUpdate {
  enum class State { NotStarted, Running, Restarting, Done };
  // The summary's words for how it ended, and the JSON's.
  enum class Result { Updated, Failed, Busy, NotOpened, NotBack };

  Cli::Card card;
  std::unique_ptr<OpenDevice> device;
  std::optional<os::DeviceLock> lock;
  Cli::Whereabouts where;
  std::unique_ptr<FirmwareUpdate> update;
  int startResult = -1;
  State state = State::NotStarted;
  Result result = Result::Failed;
  std::string message;  // why it did not end updated
  Clock::time_point started{}, resetAt{}, ended{};
  std::optional<uint32_t> version;  // read after the reset
  std::string lastWhy;              // why the last look for it after its reset failed

  void finish(Result r, std::string why = {}) {
    state = State::Done;
    result = r;
    message = std::move(why);
    ended = Clock::now();
  }
  double seconds() const {
    if (started == Clock::time_point{}) return 0.0;
    return std::chrono::duration<double>(ended - started).count();
  }
};

const char* resultName(CardUpdate::Result r) {
  switch (r) {
    case CardUpdate::Result::Updated:
      return "updated";
    case CardUpdate::Result::Failed:
      return "failed";
    case CardUpdate::Result::Busy:
      return "busy";
    case CardUpdate::Result::NotOpened:
      return "not opened";
    case CardUpdate::Result::NotBack:
      return "did not come back";
  }
  return "failed";
}

// One line per card, redrawn in place on a terminal; elsewhere a card's line is printed when
// its phase changes and every 10 percent.
class CardsProgressView {
 public:
  CardsProgressView(std::ostream& out, bool terminal, const std::vector<CardUpdate>& cards)
      : out_(out), terminal_(terminal), cards_(cards), last_(cards.size()) {}

  void show() {
    std::string frame;
    if (terminal_ && drawn_) frame += "\x1b[" + std::to_string(cards_.size()) + "A";
    for (size_t i = 0; i < cards_.size(); ++i) {
      const ProgressState s = stateOf(cards_[i]);
      const std::string name = "device " + std::to_string(cards_[i].card.number) + ": ";
      if (terminal_) {
        frame += "\r" + name + bar(s.percent, kCardBarWidth) + " " + s.numbers + "  " + s.text +
                 "\x1b[K\n";
        continue;
      }
      const int decile = static_cast<int>(s.percent / 10.0);
      if (last_[i].first == s.text && last_[i].second == decile) continue;
      last_[i] = {s.text, decile};
      out_ << name << s.numbers << "  " << s.text << "\n";
    }
    if (terminal_) TerminalSafeBuf::verbatim(out_, frame);
    drawn_ = true;
    out_.flush();
  }

 private:
  static constexpr int kCardBarWidth = 20;

  static ProgressState stateOf(const CardUpdate& c) {
    if (!c.update) {
      ProgressState s;
      s.text = std::string("not updated: ") + resultName(c.result);
      return s;
    }
    const bool failed = !c.update->running() && c.update->outcome() != DownloadOutcome::Complete;
    ProgressState s = failed ? failureOf(*c.update) : progressOf(*c.update);
    if (c.state == CardUpdate::State::Restarting) s.text = "written; waiting for it to restart";
    if (c.state == CardUpdate::State::Done && c.result == CardUpdate::Result::Updated)
      s.text = "updated; firmware " + StatusText::firmwareDate(*c.version);
    if (c.state == CardUpdate::State::Done && c.result == CardUpdate::Result::NotBack)
      s.text = "written; did not come back";
    return s;
  }

  std::ostream& out_;
  const bool terminal_;
  const std::vector<CardUpdate>& cards_;
  std::vector<std::pair<std::string, int>> last_;
  bool drawn_ = false;
};

// Takes a card whose update has ended a step further: a complete transfer is closed and
// waited for through its reset, anything else is done.
void onUpdateEnded(CardUpdate& c, const ImageInspection& checked) {
  const DownloadOutcome outcome = c.update->wait();
  if (outcome != DownloadOutcome::Complete) {
    c.finish(CardUpdate::Result::Failed, failureMessage(outcome, c.startResult, checked));
    return;
  }
  c.device.reset();
  c.state = CardUpdate::State::Restarting;
  c.resetAt = Clock::now();
}

// One look for a restarting card; it is done once it is back and has said its version.
void lookForCard(Cli& cli, Cli::ResetWatch& watch, CardUpdate& c) {
  if (Clock::now() - c.resetAt >= Cli::ResetWatch::kReturnTimeout) {
    c.finish(CardUpdate::Result::NotBack,
             "the device did not come back within " +
                 std::to_string(Cli::ResetWatch::kReturnTimeout.count()) +
                 " s after its reset" + (c.lastWhy.empty() ? "" : " (" + c.lastWhy + ")"));
    return;
  }
  if (!watch.mayTry(c.where, c.resetAt)) return;
  c.device = cli.tryReopen(c.where, *c.lock, c.lastWhy);
  if (!c.device) return;
  uint32_t version = 0;
  if (!c.device->connection()->GetFirmwareVer(&version)) {
    c.finish(CardUpdate::Result::NotBack,
             "the device came back but GetFirmwareVer failed: it did not answer");
    return;
  }
  c.version = version;
  c.finish(CardUpdate::Result::Updated);
}

void printSummary(Cli& cli, const std::vector<CardUpdate>& cards) {
  std::vector<std::vector<std::string>> rows;
  for (const CardUpdate& c : cards) {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", c.seconds());
    rows.push_back({std::to_string(c.card.number), c.card.portPath, resultName(c.result),
                    c.version ? StatusText::firmwareDate(*c.version) : "-",
                    c.version ? StatusText::fpgaVersion(*c.version) : "-",
                    c.started == Clock::time_point{} ? "-" : time});
  }
  printTable(cli.out, {"Device", "Port", "Outcome", "Firmware Version", "FPGA Version", "Time"},
             rows);
  cli.out.flush();
  for (const CardUpdate& c : cards)
    if (c.result != CardUpdate::Result::Updated)
      cli.err << "tarvixctl: " << c.card.label() << ": " << c.message << "\n";
}

std::string summaryJson(const std::string& path, const std::vector<CardUpdate>& cards, bool ok) {
  std::string list;
  for (const CardUpdate& c : cards) {
    JsonObject o;
    o.add("number", static_cast<int64_t>(c.card.number))
        .add("instance_id", c.card.instanceId)
        .add("port", c.card.portPath)
        .add("ok", c.result == CardUpdate::Result::Updated)
        .add("outcome", resultName(c.result));
    if (!c.message.empty()) o.add("message", c.message);
    if (c.version)
      o.add("firmware_version", StatusText::firmwareDate(*c.version))
          .add("fpga_version", StatusText::fpgaVersion(*c.version));
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", c.seconds());
    o.addJson("seconds", seconds);
    list += (list.empty() ? "\n    " : ",\n    ") + o.str();
  }
  return "{\"file\": " + jsonString(path) + ", \"ok\": " + (ok ? "true" : "false") +
         ", \"devices\": [" + list + (list.empty() ? "]}\n" : "\n  ]}\n");
}

int updateAll(Cli& cli, const std::string& path, bool yes, bool json) {
  bool ok = false;
  // The plan would break the one JSON document; a refusal still goes to standard error.
  const ImageInspection checked = [&] {
    if (!json) return checkImage(cli, path, ok);
    const ImageInspection r = inspectImageFile(path);
    ok = r.verdict == ImageVerdict::Ok;
    if (!ok) cli.err << "tarvixctl: refused: " << r.reason(path) << "\n";
    return r;
  }();
  if (!ok) return kExitUsage;
  const bool interactive = ::isatty(STDIN_FILENO) != 0;
  if (!yes && !interactive)
    usageError("firmware update",
               "not asking for confirmation without a terminal; pass --yes to write the firmware");

  auto monitor = cli.hotplugMonitor();
  std::vector<CardUpdate> cards;
  for (const Cli::Card& card : cli.attachedCards()) {
    CardUpdate& c = cards.emplace_back();
    c.card = card;
    std::string why;
    int code = kExitOk;
    c.device = cli.tryOpen(card.number, card.instanceId, why, code, true);
    if (!c.device) c.finish(CardUpdate::Result::NotOpened, why);
  }
  if (!yes) {
    cli.out << "Write " << path << " into the flash of these devices?\n";
    for (const CardUpdate& c : cards)
      if (c.device) cli.out << "  " << c.device->label() << "\n";
    cli.out << "[y/N] " << std::flush;
    if (!yesAnswer()) {
      cli.out << "Cancelled; nothing was written.\n";
      return kExitCancelled;
    }
  }
  // Taken only now, each card's own: a prompt left open keeps no writer off any card, and a
  // card another program is changing is left out while the others go on.
  for (CardUpdate& c : cards) {
    if (!c.device) continue;
    std::string busy;
    c.lock = maint::lockConnectionForWriting(*c.device->connection(), "a firmware update", busy);
    if (!c.lock) {
      c.device.reset();
      c.finish(CardUpdate::Result::Busy, busy);
      continue;
    }
    c.where = Cli::whereabouts(*c.device);
  }
  if (!stillTheCheckedImage(cli, path, checked)) return kExitUsage;

  const bool terminal = !json && ::isatty(STDOUT_FILENO) != 0;
  if (terminal) cli.out << "Writing firmware; Ctrl-C is ignored until every flash is done.\n";
  {
    NoInterrupts noInterrupts;
    HeldLog held;
    Cli::ResetWatch watch(*monitor);
    for (CardUpdate& c : cards) {
      if (!c.device) continue;
      c.update = std::make_unique<FirmwareUpdate>(c.device->connection());
      c.started = Clock::now();
      c.startResult = c.update->start(path);
      c.state = CardUpdate::State::Running;
      if (c.startResult != TXUVC_DOWNLOAD_STARTED) onUpdateEnded(c, checked);
    }
    CardsProgressView view(cli.out, terminal, cards);
    auto busy = [&] {
      return std::any_of(cards.begin(), cards.end(), [](const CardUpdate& c) {
        return c.state == CardUpdate::State::Running || c.state == CardUpdate::State::Restarting;
      });
    };
    while (busy()) {
      for (CardUpdate& c : cards) {
        if (c.state == CardUpdate::State::Running && !c.update->running()) onUpdateEnded(c, checked);
        if (c.state == CardUpdate::State::Restarting) lookForCard(cli, watch, c);
      }
      if (!json) view.show();
      watch.poll(static_cast<int>(kWatchInterval.count()));
    }
    if (!json) view.show();
    held.release();
  }

  const bool allUpdated = std::all_of(cards.begin(), cards.end(), [](const CardUpdate& c) {
    return c.result == CardUpdate::Result::Updated;
  });
  if (json)
    cli.out << summaryJson(path, cards, allUpdated);
  else
    printSummary(cli, cards);
  return allUpdated ? kExitOk : kExitDeviceFailed;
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
