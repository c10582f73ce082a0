// tarvixctl watch: the main window's once-a-second poll of the input signal, following the
// device through hot-plug: when it leaves (an unplug, the restart after a transfer-mode
// change) the connection is closed, and the device is opened again when it comes back.

#include <poll.h>
#include <signal.h>

#include <chrono>
#include <ctime>
#include <ostream>

#include "cli/Cli.h"
#include "common/text.h"
#include "control/DeviceEnumeration.h"
#include "presentation/StatusText.h"
#include "platform/usb/HotplugMonitor.h"

namespace tarvix::cli {
namespace {

constexpr char kSynopsis[] = "watch [--json] [--count N]";
constexpr auto kPollPeriod = std::chrono::seconds(1);

// Only onStopSignal writes this flag, and Watch::run reads it. It is a volatile sig_atomic_t
// because a signal handler writes it.
volatile sig_atomic_t stopRequested = 0;

void usage(std::ostream& out) {
  out << "Usage: tarvixctl [--emulate[=DIR]] [--device N] " << kSynopsis << "\n"
      << "Reads the device's input signal once a second and prints a line whenever it changed\n"
         "(with --json: one object every second). Follows the device when it leaves and comes\n"
         "back (unplugged, or restarting after a transfer-mode change) and says so.\n"
         "--count N stops after N readings; without it, runs until interrupted (Ctrl+C).\n"
         "JSON objects carry \"time\" and \"event\": \"status\" (with the keys signal_locked, hdcp,\n"
         "width, height, interlaced, frame_rate, fractional_rate, active_input), \"opened\",\n"
         "\"arrived\", \"removed\", \"read_failed\" or \"waiting\".\n";
}

// Local wall-clock time as HH:MM:SS. The 16-byte buffer holds the 8 characters plus the
// terminator.
std::string timeOfDay() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// A negative ID means unknown and prints "?"; any other value prints as 4 hex digits.
std::string hexId(int32_t id) { return id < 0 ? "?" : hexText(static_cast<uint32_t>(id), 4); }

// Keeps at most one open device. A capture hot-plug event or a failed read closes it, and the next
// pollOnce opens it again. lost_ makes that reopening print "is back".
class Watch {
 public:
  Watch(Cli& cli, bool json) : cli_(cli), json_(json) {}

  // A count of 0 means no limit. nextPoll starts at now, so the first reading happens at once. It
  // then advances a fixed second per reading on a steady clock, so slow reads do not shift the
  // schedule. Between readings the loop waits on the hot-plug monitor until the deadline,
  // dispatching each event.
  int run(int count) {
    auto monitor = cli_.hotplugMonitor();
    monitor->subscribe([this](const platform::HotplugEvent& e) { onHotplug(e); });
    using Clock = std::chrono::steady_clock;
    auto nextPoll = Clock::now();
    for (int polls = 0; count == 0 || polls < count; ++polls) {
      while (!stopRequested) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextPoll - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{monitor->fd(), POLLIN, 0};
        // With a negative fd, poll is given zero descriptors and only sleeps for the time left. A
        // stop signal interrupts the wait because the handler is installed without SA_RESTART, and
        // the loop then sees stopRequested.
        if (::poll(&p, p.fd >= 0 ? 1 : 0, static_cast<int>(left.count())) > 0) monitor->dispatch();
      }
      if (stopRequested) break;
      nextPoll += kPollPeriod;
      pollOnce();
    }
    // The device is closed before returning or throwing. One successful reading anywhere in the
    // run makes the exit kExitOk. Otherwise the last reason and code become the error, with
    // kExitDeviceFailed replacing a code that was still kExitOk.
    device_.reset();
    if (everRead_) return kExitOk;
    throw CliError{lastCode_ == kExitOk ? kExitDeviceFailed : lastCode_,
                   lastWhy_.empty() ? "the device never answered" : lastWhy_,
                   {}};
  }

 private:
  // In JSON mode the text is ignored, and in text mode the JSON is. Flushing each line makes it
  // appear at once when output goes to a pipe.
  void say(const std::string& text, JsonObject json) {
    if (json_)
      cli_.out << json.str() << "\n";
    else
      cli_.out << timeOfDay() << "  " << text << "\n";
    cli_.out.flush();
  }

  JsonObject event(const char* name) {
    JsonObject o;
    o.add("time", timeOfDay()).add("event", name);
    return o;
  }

  // Every hot-plug event is reported, including events for unrelated devices. Only a change that
  // ConcernsCapture matches against the open device closes it.
  void onHotplug(const platform::HotplugEvent& e) {
    const bool arrived = e.kind == platform::HotplugEvent::Kind::Arrival;
    say("USB device " + e.deviceId + " (" + hexId(e.vendorId) + ":" + hexId(e.productId) + ") " +
            (arrived ? "arrived" : "left"),
        event(arrived ? "arrived" : "removed")
            .add("usb", e.deviceId)
            .add("vendor_id", hexId(e.vendorId))
            .add("product_id", hexId(e.productId)));
    // As the main window does: a change of a capture device closes the device and discovery
    // runs again, so a device that came back is a fresh connection; a mouse changes nothing.
    if (device_ && ConcernsCapture(e.vendorId, e.productId, device_->vendorId(), device_->productId())) {
      device_.reset();
      lost_ = true;
    }
  }

  void pollOnce() {
    // The device is opened on demand. When no device can be opened, this reading is skipped, but
    // it still counts toward --count.
    if (!device_ && !open()) return;
    VideoStatus status;
    // A failed read closes the device and sets lost_, so the next reading reopens it. The reason
    // and code are kept in case no reading ever succeeds.
    if (!device_->readSignal(status)) {
      lastWhy_ = std::string(device_->signalReadName()) + " failed: the device did not answer";
      lastCode_ = kExitDeviceFailed;
      say("no answer from device " + std::to_string(device_->number()) + " (" +
              device_->signalReadName() + " failed); opening it again",
          event("read_failed"));
      device_.reset();
      lost_ = true;
      return;
    }
    everRead_ = true;
    StatusText text = StatusText::reset();
    text.setSignal(status, status.interlaced != 0);
    std::string line;
    for (auto f : {StatusText::SignalStatus, StatusText::Resolution, StatusText::FrameRate,
                   StatusText::HdcpStatus})
      line += std::string(line.empty() ? "" : ", ") + StatusText::caption(f) + text[f];
    line += std::string(", Active Input: ") + (presentsFirstInput(status) ? "HDMI" : "SDI");
    // JSON mode reports every reading. Text mode prints only when the line differs from the
    // previous one.
    if (json_) {
      JsonObject o = event("status");
      addSignalJson(o, status);
      say(line, o);
    } else if (line != lastLine_) {
      say(line, {});
    }
    // lastLine_ is updated in both modes. open() clears it, so the first reading after each
    // (re)open always prints in text mode.
    lastLine_ = line;
  }

  bool open() {
    std::string why;
    int code = kExitOk;
    device_ = cli_.tryOpen(number_, instanceId_, why, code);
    if (!device_) {
      // A waiting message is printed only when the reason changes, so a missing device is not
      // announced every second.
      if (why != lastWhy_) say("waiting: " + why, event("waiting").add("reason", why));
      lastWhy_ = why;
      lastCode_ = code;
      return false;
    }
    lastWhy_.clear();
    lastLine_.clear();
    // The instance ID and number found are kept, so later reopenings ask for this same device
    // rather than whatever --device would pick. number_ starts at 0, which stands for the --device
    // option.
    instanceId_ = device_->instanceId();
    number_ = device_->number();
    char name[260] = {};
    device_->connection()->GetHidProductString(name);
    say(std::string(lost_ ? "device " + std::to_string(number_) + " is back: "
                          : "watching device " + std::to_string(number_) + ": ") +
            name + " (" + instanceId_ + ")",
        event("opened")
            .add("device", static_cast<int64_t>(number_))
            .add("name", name)
            .add("instance_id", instanceId_)
            .add("again", lost_));
    lost_ = false;
    return true;
  }

  Cli& cli_;
  const bool json_;
  std::unique_ptr<OpenDevice> device_;
  int number_ = 0;          // 0: the --device option
  std::string instanceId_;  // the device once found, wherever it is listed later
  bool lost_ = false;       // it was open and has been closed since
  bool everRead_ = false;
  std::string lastLine_;
  std::string lastWhy_;
  int lastCode_ = kExitOk;
};

// Only sets the flag; the wait loop in Watch::run notices it and ends.
void onStopSignal(int) { stopRequested = 1; }

int run(Cli& cli, const Args& args) {
  if (wantsHelp(args)) {
    usage(cli.out);
    return kExitOk;
  }
  Args operands = args;
  const bool json = takeFlag(operands, "--json");
  int count = 0;
  if (auto text = takeOption(operands, "--count", "watch"))
    count = parseNumber(*text, 1, 1'000'000, "--count", "watch");
  expectOperands(operands, 0, 0, "watch", kSynopsis);

  // Without SA_RESTART, so that the wait returns at once and the device is closed cleanly.
  struct sigaction action{};
  // sa_flags stays 0 from the value-initialisation, so SA_RESTART is not set. sa_mask is emptied,
  // so no other signals are blocked while the handler runs.
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  Watch watch(cli, json);
  return watch.run(count);
}

}  // namespace

extern const CommandGroup kWatchGroup{"watch", "follow the input signal once a second", usage, run};

}  // namespace tarvix::cli
