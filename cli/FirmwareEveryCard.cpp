// tarvixctl firmware update FILE --all: the image checked once, then written into every
// attached card at once, one update object and one writer lock per card, each card followed
// through its reset; one progress line per card, and a table of how each ended.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/FirmwareWriting.h"
#include "common/TerminalText.h"
#include "maintenance/DeviceWriteLock.h"
#include "platform/usb/HotplugMonitor.h"
#include "presentation/StatusText.h"

namespace tarvix::cli {
namespace {

using namespace tarvix::maint;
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

}  // namespace

int updateEveryCard(Cli& cli, const std::string& path, bool yes, bool json) {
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
  requireAnswerable(yes);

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

}  // namespace tarvix::cli
