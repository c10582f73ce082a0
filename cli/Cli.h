#pragma once
// What every tarvixctl command group works with: the global options, the emulator when
// --emulate is given, discovery and the open of the chosen device through the TXUVC API,
// the exit codes, argument parsing helpers and a one-line JSON writer.
//
// A command group is one cli/<Name>Command.cpp that defines a CommandGroup; main.cpp lists
// the groups in one table. Commands end early by throwing CliError: main prints its message
// on standard error and exits with its code. Everything runs on the main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/types.h"
#include "control/MyUVCControl.h"
#include "link/ModelRules.h"
#include "presentation/StatusJson.h"
#include "presentation/StatusText.h"
#include "platform/os/DeviceLock.h"

namespace tarvix::emu {
class Emulator;
class Replay;
}
namespace tarvix::platform {
class HotplugMonitor;
class RecordingHidBackend;
}

namespace tarvix::cli {

enum ExitCode : int {
  kExitOk = 0,
  kExitDeviceFailed = 1,  // the device refused, a transfer failed, or it could not be opened
  kExitUsage = 2,         // bad usage or bad input
  kExitNoDevice = 3,      // nothing to open ("no device" in the message)
  kExitCancelled = 4,     // the user answered no at a confirmation prompt; nothing was written
};

struct CliError {
  int code;
  std::string message;
  // For usage errors: the command whose --help to point at ("set", "emulator signal").
  std::string helpTopic;
};

[[noreturn]] void usageError(const std::string& topic, const std::string& message);
[[noreturn]] void deviceFailed(const std::string& message);
[[noreturn]] void noDevice(const std::string& message);

using Args = std::vector<std::string>;

class Cli;

struct CommandGroup {
  const char* name;
  const char* summary;                  // one line for tarvixctl --help
  void (*usage)(std::ostream& out);     // the group's --help
  int (*run)(Cli& cli, const Args& args);  // args follow the group's name
};

// A subcommand of a group ("set osd"). Groups with subcommands dispatch through a table.
struct Subcommand {
  const char* name;
  const char* synopsis;  // arguments after the name: "N WIDTHxHEIGHT[p|i]RATE [--hdcp]"
  const char* help;      // what it does, one or more lines
  int (*run)(Cli& cli, const Args& args);  // args follow the subcommand's name
};
void printSubcommands(std::ostream& out, const char* group, const char* intro,
                      std::span<const Subcommand> table);
int runSubcommand(Cli& cli, const Args& args, const char* group, const char* intro,
                  std::span<const Subcommand> table);

// True when args hold --help or -h.
bool wantsHelp(const Args& args);
// Refuses options the command does not know and a wrong number of operands.
void expectOperands(const Args& args, size_t min, size_t max, const std::string& topic,
                    const std::string& synopsis);

// Removes every `flag` from args; true when there was one.
bool takeFlag(Args& args, const char* flag);
// Removes "NAME VALUE" or "NAME=VALUE" from args and returns VALUE; nullopt when absent.
std::optional<std::string> takeOption(Args& args, const char* name, const std::string& topic);

// "55", "0x55": one byte in hexadecimal, at most `max`. `what` names it in the message.
uint8_t parseHexByte(const std::string& text, const std::string& what, const std::string& topic,
                     unsigned max = 0xFF);
uint16_t parseHex16(const std::string& text, const std::string& what, const std::string& topic);
// Decimal in [min, max].
int parseNumber(const std::string& text, int min, int max, const std::string& what,
                const std::string& topic);


// Prints `rows` under `header` in columns two spaces apart, each as wide as its widest cell.
void printTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows);

// What the main window's status panel shows for a device, read as the window reads it; the
// interlace mark comes from the status record (no capture graph runs).
struct PanelReading {
  StatusText text;  // the panel's texts
  std::string manufacturer;
  std::string product;
  uint32_t firmware = 0;
  VideoStatus signal;
  int audioInput = 0;   // 0 to 4
  int isochronous = 0;  // 1 isochronous, 0 bulk
  // The reads the device did not answer, by the names of their operations; each left the
  // panel's starting value.
  std::vector<std::string> failed;
};

// An open device. Closed with TXUVC_CLOSE_DEVICE when it goes out of scope.
class OpenDevice {
 public:
  OpenDevice(MyUVCControl* connection, int number, const DeviceInfo& info, int32_t vendorId,
             int32_t productId, std::string portPath);
  ~OpenDevice();
  OpenDevice(const OpenDevice&) = delete;
  OpenDevice& operator=(const OpenDevice&) = delete;

  MyUVCControl* connection() const { return connection_; }
  int number() const { return number_; }  // from 1, in discovery order
  const std::string& instanceId() const { return instanceId_; }
  // The USB port it is plugged into (1-2.3); empty when the device list does not say.
  const std::string& portPath() const { return portPath_; }
  int32_t vendorId() const { return vendorId_; }
  int32_t productId() const { return productId_; }
  // The device that reports its signal in the extended record (register 0x09).
  bool readsExtendedStatus() const { return link::readsExtendedStatus(vendorId_, productId_); }

  // The once-a-second status read of the status panel: the extended record for the
  // alternate-status model, the status record for every other device. On failure `status`
  // keeps the starting values (all 0, first input active).
  bool readSignal(VideoStatus& status) const;
  // The operation readSignal() used, for messages.
  const char* signalReadName() const;
  // Every value of the status panel and its radio buttons.
  PanelReading readPanel() const;
  // "device 2 (USB\VID_2E4C&PID_0151\1-2)", for messages about one of several devices.
  std::string label() const;

 private:
  MyUVCControl* connection_;
  int number_;
  std::string instanceId_;
  std::string portPath_;
  int32_t vendorId_;
  int32_t productId_;
};

struct Options {
  bool emulate = false;
  std::optional<std::string> emulateDir;  // --emulate=DIR
  int device = 1;                         // --device N
  std::optional<std::string> record;      // --record FILE
  bool keepSerial = false;                // --keep-serial
  std::optional<std::string> replay;      // --replay FILE
};

class Cli {
 public:
  Cli(std::ostream& out, std::ostream& err);
  ~Cli();
  Cli(const Cli&) = delete;
  Cli& operator=(const Cli&) = delete;

  Options options;
  std::ostream& out;
  std::ostream& err;

  // The emulator of --emulate, started on first use; nullptr without --emulate.
  emu::Emulator* emulator();
  // The emulator if a command started it; nullptr otherwise (asking starts nothing).
  emu::Emulator* startedEmulator() const { return emulator_.get(); }
  // A hot-plug monitor on the platform's (or the emulator's) notifications.
  std::unique_ptr<platform::HotplugMonitor> hotplugMonitor();

  // The attached capture devices, in discovery order.
  std::vector<DeviceInfo> discover();
  // Which of `devices` to use: the one whose instance identifier equals `preferId` wherever it
  // now is, else device `number` (options.device when 0) unless `onlyPreferred`. nullptr and
  // `why` (with "no device") when there is none.
  const DeviceInfo* choose(const std::vector<DeviceInfo>& devices, int number,
                           const std::string& preferId, bool onlyPreferred,
                           std::string& why) const;
  // Why a TXUVC_OPEN_DEVICE_EX of device `number` failed with `result`: names the node and the
  // udev rules when access to it is denied.
  static std::string openFailure(int number, const DeviceInfo& info, int result);
  // Opens device `number` (options.device when 0). Throws CliError: 3 when there is no such
  // device, 1 when it cannot be opened (with the node and the udev rules when access to it
  // is denied).
  std::unique_ptr<OpenDevice> open(int number = 0);
  // The same without throwing: nullptr and `why` (and `code`) when it cannot be opened. The
  // device is chosen as choose() does.
  std::unique_ptr<OpenDevice> tryOpen(int number, const std::string& preferId, std::string& why,
                                      int& code, bool onlyPreferred = false);

  // After a command that resets the device (transfer mode, names to flash, firmware): waits
  // until the device has left the bus and come back at the same USB port (its identifier may
  // have changed with a new serial number), then opens it again. Throws CliError 1 when it
  // does not come back in time.
  struct Whereabouts {
    std::string instanceId;
    std::string portPath;
    int number = 0;
  };
  static Whereabouts whereabouts(const OpenDevice& device) {
    return {device.instanceId(), device.portPath(), device.number()};
  }
  // The writer lock, held on the device's node, moves to the node it has come back under.
  std::unique_ptr<OpenDevice> reopenAfterReset(platform::HotplugMonitor& monitor,
                                               const Whereabouts& before, os::DeviceLock& lock);

  // Follows devices through their resets by their USB ports: which have left the bus and
  // come back. Subscribed from construction to destruction; the events are taken in by
  // poll(), on this thread.
  class ResetWatch {
   public:
    using Clock = std::chrono::steady_clock;
    // A reset keeps the device off the bus for well under a second; re-enumeration and the
    // kernel's drivers can take a few seconds more on a busy host.
    static constexpr auto kReturnTimeout = std::chrono::seconds(10);

    explicit ResetWatch(platform::HotplugMonitor& monitor);
    ~ResetWatch();
    ResetWatch(const ResetWatch&) = delete;
    ResetWatch& operator=(const ResetWatch&) = delete;

    // Waits up to `ms` for notifications and takes them in.
    void poll(int ms);
    // Whether the device of `before`, reset at `since`, may be looked for now: it left and
    // came back, or no leaving was seen for a while (no notifications here, or a reset
    // quicker than they are).
    bool mayTry(const Whereabouts& before, Clock::time_point since) const;

   private:
    platform::HotplugMonitor& monitor_;
    int token_ = 0;
    // By port; "" for any device (a device whose port is not known).
    std::set<std::string> left_, back_;
  };
  // One look for the device of `before` after its reset: found at its port (its identifier
  // may have changed), opened, and `lock` moved to it. nullptr with `why` when it is not
  // (yet) there.
  std::unique_ptr<OpenDevice> tryReopen(const Whereabouts& before, os::DeviceLock& lock,
                                        std::string& why);

  // The USB port of the listed device `instanceId`, and the device listed at `portPath`;
  // empty when there is none.
  static std::string portPathOf(const std::string& instanceId);
  static std::string instanceIdAt(const std::string& portPath);

  // For a command that writes the flash, an EDID, names or serial, changes the transfer mode
  // or resets the device: takes the device's lock (one writer per device across processes)
  // before anything touches it, then opens it. Throws CliError 1 "device busy: ..." when
  // another writer holds it, 3 when there is no such device.
  struct LockedDevice {
    os::DeviceLock lock;
    std::unique_ptr<OpenDevice> device;
  };
  LockedDevice openForWriting(const std::string& what);
  // The writer lock of the open `device`, for a command that asked the user first: nobody is
  // kept waiting while a prompt is. Throws CliError 1 "device busy: ..." when another writer
  // holds it.
  os::DeviceLock lockForWriting(const OpenDevice& device, const std::string& what);

  // For --all: the attached devices at the start, in discovery order; throws CliError 3 when
  // none is attached.
  struct Card {
    int number = 0;  // at the start
    std::string instanceId;
    std::string portPath;
    std::string label() const;  // as OpenDevice::label()
  };
  std::vector<Card> attachedCards();
  // Points options.device at `card`: found again by its identifier, else by its USB port, as
  // an earlier card's reset may have moved it in the order. False when it is gone.
  bool pointAt(const Card& card);
  // Runs `command` (a command of one device, using options.device) once for each attached
  // device and prints each one's outcome: its output lines behind its label, its failure on
  // standard error. A usage error ends it at once. Returns 0 when it succeeded on every
  // device, 1 otherwise; throws CliError 3 when none is attached.
  int forEachDevice(const std::function<int()>& command);

  // --record and --replay: put the recorder or the recording in place before the command, and
  // write the recording after it (whatever the command's end). `commandLine` names the run in
  // the recording. endSession returns the exit status, made a failure when the recording
  // cannot be written.
  void beginSession(const std::string& commandLine);
  int endSession(int code);

 private:
  std::unique_ptr<emu::Emulator> emulator_;
  std::unique_ptr<platform::RecordingHidBackend> recorder_;
  std::unique_ptr<emu::Replay> replay_;
  std::string commandLine_;
  // A command over several devices names the device in what it says of one.
  bool severalDevices_ = false;
};

}  // namespace tarvix::cli
