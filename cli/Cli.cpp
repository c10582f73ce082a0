/*
 * Shared machinery of the tarvixctl commands. The argument helpers report misuse by throwing
 * CliError through usageError, deviceFailed and noDevice. OpenDevice owns an open connection and
 * reads the status panel. Cli installs the emulator on first use, discovers devices, chooses one
 * by number or instance ID, and opens it. Every discovery calls emulator() first, so the emulator
 * is installed before any enumeration. Writers lock a device before reopening it by identity;
 * forEachDevice runs a command once per attached card with its output prefixed; reopenAfterReset
 * waits on hot-plug events for a reset device to return at its USB port.
 */
#include "cli/Cli.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <thread>

#include "common/text.h"
#include "control/DeviceEnumeration.h"
#include "presentation/StatusText.h"
#include "control/TxuvcApi.h"
#include "emulator/Emulator.h"
#include "emulator/Replay.h"
#include "platform/usb/HidRecording.h"
#include "maintenance/DeviceWriteLock.h"
#include "maintenance/UpdateJournal.h"
#include "platform/usb/HidBackend.h"
#include "platform/usb/HotplugMonitor.h"

namespace tarvix::cli {
namespace {

// Named twice in the access-denied advice of hidOpenFailure: in the source path and in the install
// command.
constexpr char kRulesFile[] = "70-tarvix.rules";

// How a message about one of several devices names it: "device 2 (USB\VID_...\1-2)".
std::string deviceLabel(int number, const std::string& instanceId) {
  return "device " + std::to_string(number) + " (" + instanceId + ")";
}

// Without hot-plug notifications (or when the leaving was missed), this long without a
// removal means the device has already come back.
constexpr auto kRemovalGrace = std::chrono::seconds(2);
// How long each ResetWatch::poll waits for a hot-plug event between reopen attempts in
// reopenAfterReset.
constexpr int kRetryMs = 250;

// Matches on the text of the backend's error, using the usual strerror wording of EACCES and
// EPERM.
bool isAccessDenied(const std::string& error) {
  return error.find("Permission denied") != std::string::npos ||
         error.find("Operation not permitted") != std::string::npos;
}

// Turns the backend's last error into the second half of an open-failure message. Access denial
// gets the udev rules advice, any other error is quoted, and an empty error gets a generic
// sentence.
std::string hidOpenFailure(const std::string& hidError) {
  if (isAccessDenied(hidError)) {
    return "cannot open " + hidError +
           "\nThe device is listed but this user may not use its HID node. Install the udev "
           "rules " + kRulesFile + " (packaging/ in the source tree; see docs/devices.md):\n"
           "  sudo install -m 0644 packaging/" + kRulesFile + " /etc/udev/rules.d/\n"
           "  sudo udevadm control --reload && sudo udevadm trigger\n"
           "then unplug the device and plug it in again.";
  }
  if (!hidError.empty()) return "cannot open its HID interface: " + hidError;
  return "its HID interface cannot be opened";
}

}  // namespace

// --- errors and arguments ----------------------------------------------------------------

void usageError(const std::string& topic, const std::string& message) {
  // Each of these three throws and never returns. Callers rely on that: expectedValues and
  // runSubcommand end with a usageError call instead of a return.
  throw CliError{kExitUsage, message, topic};
}
void deviceFailed(const std::string& message) { throw CliError{kExitDeviceFailed, message, {}}; }
void noDevice(const std::string& message) { throw CliError{kExitNoDevice, message, {}}; }

// Any position counts, so "check --json -h" still prints help.
bool wantsHelp(const Args& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a == "--help" || a == "-h"; });
}

// --device and --emulate, with or without "=value", are told to move before the command. Any other
// word starting with "-" is an unknown option unless a digit follows, so "-5" passes as an
// operand. The count check runs only after every word has passed.
void expectOperands(const Args& args, size_t min, size_t max, const std::string& topic,
                    const std::string& synopsis) {
  for (const std::string& a : args) {
    if (a.rfind("--device", 0) == 0 || a.rfind("--emulate", 0) == 0) {
      const std::string option = a == "--device" ? "--device N" : a;
      usageError(topic, option + " goes before the command: tarvixctl " + option + " " + topic +
                            " ...");
    }
    if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9'))
      usageError(topic, "unknown option '" + a + "'; usage: " + synopsis);
  }
  if (args.size() < min || args.size() > max) {
    std::string count = args.size() < min ? "missing argument" : "too many arguments";
    usageError(topic, count + "; usage: " + synopsis);
  }
}

// Removes every occurrence, so a repeated flag acts like one, and returns whether any was present.
bool takeFlag(Args& args, const char* flag) {
  auto end = std::remove(args.begin(), args.end(), flag);
  bool found = end != args.end();
  args.erase(end, args.end());
  return found;
}

// Accepts both "name value" and "name=value". When the option is given more than once, the last
// one wins and all are removed. i does not advance after an erase, because the next word has moved
// into position i.
std::optional<std::string> takeOption(Args& args, const char* name, const std::string& topic) {
  const std::string prefix = std::string(name) + "=";
  std::optional<std::string> value;
  for (size_t i = 0; i < args.size();) {
    if (args[i] == name) {
      // A trailing name with no value is a usage error rather than an empty value.
      if (i + 1 >= args.size()) usageError(topic, std::string(name) + " needs a value");
      value = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    } else if (args[i].rfind(prefix, 0) == 0) {
      value = args[i].substr(prefix.size());
      args.erase(args.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  return value;
}

namespace {
// "55", "0x55": the forms every hexadecimal argument takes.
constexpr HexForm kHexArgument{.maxDigits = 8, .prefix = true};
}  // namespace

// kHexArgument allows up to eight digits and an optional prefix, so it is the comparison with max,
// not the parse, that rejects a value too large for the field.
uint8_t parseHexByte(const std::string& text, const std::string& what, const std::string& topic,
                     unsigned max) {
  const auto v = parseHex(text, kHexArgument);
  if (!v || *v > max)
    usageError(topic, what + " must be hexadecimal, 00 to " + hexText(max, 2) + " (got '" + text +
                          "')");
  return static_cast<uint8_t>(*v);
}

uint16_t parseHex16(const std::string& text, const std::string& what, const std::string& topic) {
  const auto v = parseHex(text, kHexArgument);
  if (!v || *v > 0xFFFF)
    usageError(topic, what + " must be hexadecimal, 0000 to FFFF (got '" + text + "')");
  return static_cast<uint16_t>(*v);
}

// from_chars must consume the whole text, so "12x", " 12" and "+12" fail, as does any value
// outside min..max. The empty string is rejected explicitly.
int parseNumber(const std::string& text, int min, int max, const std::string& what,
                const std::string& topic) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < min ||
      v > max)
    usageError(topic, what + " must be a number from " + std::to_string(min) + " to " +
                          std::to_string(max) + " (got '" + text + "')");
  return v;
}

// Each column is as wide as its widest cell, header included, with two spaces between columns. For
// example, header "ID" over a cell "1-2.3" is followed by 5 spaces. The last cell of a line is not
// padded, and cells beyond the header's columns are dropped.
void printTable(std::ostream& out, const std::vector<std::string>& header,
                const std::vector<std::vector<std::string>>& rows) {
  std::vector<size_t> width(header.size(), 0);
  for (size_t c = 0; c < header.size(); ++c) width[c] = header[c].size();
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size() && c < width.size(); ++c)
      width[c] = std::max(width[c], row[c].size());
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (size_t c = 0; c < cells.size() && c < width.size(); ++c) {
      text += cells[c];
      if (c + 1 < cells.size()) text += std::string(width[c] - cells[c].size() + 2, ' ');
    }
    out << text << "\n";
  };
  line(header);
  for (const auto& row : rows) line(row);
}

// --- subcommand tables -----------------------------------------------------------------

void printSubcommands(std::ostream& out, const char* group, const char* intro,
                      std::span<const Subcommand> table) {
  // Each help text is printed line by line, every line indented six spaces. A subcommand with an
  // empty synopsis gets no trailing space.
  out << "Usage: tarvixctl [--emulate[=DIR]] [--device N] " << group << " SUBCOMMAND ...\n"
      << intro << "\n\n";
  for (const Subcommand& s : table) {
    out << "  " << group << ' ' << s.name;
    if (*s.synopsis) out << ' ' << s.synopsis;
    out << "\n";
    std::string_view help = s.help;
    while (!help.empty()) {
      size_t nl = help.find('\n');
      out << "      " << help.substr(0, nl) << "\n";
      help = nl == std::string_view::npos ? std::string_view{} : help.substr(nl + 1);
    }
  }
}

// A matching subcommand with --help or -h among its own arguments prints only its entry. Help for
// the whole table is checked only when no name matched, so "group --help" lists them all. An
// unknown name throws a usage error listing the valid ones.
int runSubcommand(Cli& cli, const Args& args, const char* group, const char* intro,
                  std::span<const Subcommand> table) {
  std::string names;
  for (const Subcommand& s : table) names += (names.empty() ? "" : ", ") + std::string(s.name);
  if (args.empty()) usageError(group, std::string("missing subcommand; one of: ") + names);
  for (const Subcommand& s : table) {
    if (args[0] != s.name) continue;
    Args rest(args.begin() + 1, args.end());
    if (wantsHelp(rest)) {
      printSubcommands(cli.out, group, intro, std::span<const Subcommand>(&s, 1));
      return kExitOk;
    }
    return s.run(cli, rest);
  }
  if (wantsHelp(args)) {
    printSubcommands(cli.out, group, intro, table);
    return kExitOk;
  }
  usageError(group, "unknown subcommand '" + args[0] + "'; one of: " + names);
}

// --- the open device -------------------------------------------------------------------

OpenDevice::OpenDevice(MyUVCControl* connection, int number, const DeviceInfo& info,
                       int32_t vendorId, int32_t productId, std::string portPath)
    : connection_(connection),
      number_(number),
      instanceId_(info.instanceId),
      portPath_(std::move(portPath)),
      vendorId_(vendorId),
      productId_(productId) {}

// Retries every 50 ms until the close answers anything other than TXUVC_CLOSE_BUSY.
OpenDevice::~OpenDevice() {
  // The close refuses while a download runs; tarvixctl has nothing else to do but wait.
  while (TXUVC_CLOSE_DEVICE(connection_) == TXUVC_CLOSE_BUSY)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// status is cleared and firstInputActive set to 1 before the read, so fields the read leaves alone
// keep these values. Which read is used depends on readsExtendedStatus, and success means a return
// of exactly 1.
bool OpenDevice::readSignal(VideoStatus& status) const {
  status = VideoStatus{};
  status.firstInputActive = 1;
  if (readsExtendedStatus()) return connection_->GetVideoStatusExtended(&status) == 1;
  return connection_->GetVideoFormatPollingRead(&status) == 1;
}

const char* OpenDevice::signalReadName() const {
  return readsExtendedStatus() ? "GetVideoStatusExtended" : "GetVideoFormatPollingRead";
}

// Every call is tried even after an earlier one fails. Each failing call's name goes into
// r.failed, which checkCard reports as unanswered.
PanelReading OpenDevice::readPanel() const {
  PanelReading r;
  MyUVCControl* c = connection_;
  // Each read keeps the panel's starting value when it fails.
  char manufacturer[260] = {};
  char product[260] = {};
  if (!c->GetHidManufacturerString(manufacturer)) r.failed.push_back("GetHidManufacturerString");
  if (!c->GetHidProductString(product)) r.failed.push_back("GetHidProductString");
  r.manufacturer = manufacturer;
  r.product = product;
  if (!c->GetFirmwareVer(&r.firmware)) r.failed.push_back("GetFirmwareVer");
  if (!readSignal(r.signal)) r.failed.push_back(signalReadName());
  if (!TXUVC_GET_AUDIO_INPUT(c, &r.audioInput)) r.failed.push_back("TXUVC_GET_AUDIO_INPUT");
  // An audio input outside 0..4 is taken as 0.
  if (r.audioInput < 0 || r.audioInput > 4) r.audioInput = 0;
  // GetTransferMode's own result is not checked: a value still at -1 afterwards marks the call as
  // failed, and 0 is used then.
  int isochronous = -1;
  c->GetTransferMode(&isochronous);
  if (isochronous < 0) {
    r.failed.push_back("GetTransferMode");
    isochronous = 0;
  }
  r.isochronous = isochronous;
  r.text = StatusText::reset();
  r.text.setIdentity(r.manufacturer, r.product, r.firmware, static_cast<uint32_t>(vendorId_),
                     static_cast<uint32_t>(productId_));
  // The interlace mark comes from the signal record's own interlaced field.
  r.text.setSignal(r.signal, r.signal.interlaced != 0);
  return r;
}

std::string OpenDevice::label() const { return deviceLabel(number_, instanceId_); }

// --- Cli -------------------------------------------------------------------------------

Cli::Cli(std::ostream& o, std::ostream& e) : out(o), err(e) {}

// The emulator is uninstalled, and the HID backend cleared, only when each is present.
Cli::~Cli() {
  if (emulator_) emulator_->uninstall();
  if (recorder_) platform::setHidBackend(nullptr);
}

// Nothing happens without --emulate. Otherwise the first call builds the emulator over the given
// folder (or none when --emulate names none), installs it and reports its problems on err. Later
// calls return the same instance.
emu::Emulator* Cli::emulator() {
  if (!options.emulate) return nullptr;
  if (!emulator_) {
    std::optional<std::filesystem::path> dir;
    if (options.emulateDir) dir = *options.emulateDir;
    try {
      emulator_ = std::make_unique<emu::Emulator>(dir);
    } catch (const std::filesystem::filesystem_error& e) {
      // A folder the filesystem refuses becomes a usage error naming the folder and the system's
      // reason.
      usageError("", "cannot use the emulator folder '" + options.emulateDir.value_or("") +
                         "': " + e.code().message());
    }
    emulator_->install();
    // Said once, whatever the command: a damaged folder must not pass for a working one.
    for (const std::string& problem : emulator_->problems())
      err << "tarvixctl: emulator: " << problem << " (see 'tarvixctl emulator repair --help')\n";
  }
  return emulator_.get();
}

std::unique_ptr<platform::HotplugMonitor> Cli::hotplugMonitor() {
  emulator();  // its notifications replace the platform's
  return std::make_unique<platform::HotplugMonitor>();
}

std::vector<DeviceInfo> Cli::discover() {
  emulator();
  std::vector<DeviceInfo> found;
  // One whole pass of the iterator; it stands at the start of a pass between commands.
  DeviceInfo* info = nullptr;
  // Enumeration returns 0 while entries remain. A null entry is skipped rather than ending the
  // pass.
  while (TXUVC_ENUM_AVAILABLE_DEVICE_INFO(&info) == 0)
    if (info) found.push_back(*info);
  return found;
}

// A preferId match comes first; with onlyPreferred there is no fallback to numbers. Otherwise
// number, or options.device when number is 0 or less, counts from 1. For example, number 3 with
// two devices gives "no device 3: 2 devices are attached". The result points into devices, so
// callers derive a device number by subtracting devices.data().
const DeviceInfo* Cli::choose(const std::vector<DeviceInfo>& devices, int number,
                              const std::string& preferId, bool onlyPreferred,
                              std::string& why) const {
  if (!preferId.empty()) {
    for (const DeviceInfo& d : devices)
      if (preferId == d.instanceId) return &d;
    if (onlyPreferred) {
      why = "no device " + preferId + " is attached";
      return nullptr;
    }
  }
  if (devices.empty()) {
    why = options.emulate ? "no device: the emulator has no plugged-in device"
                          : "no device: no supported capture device is attached";
    return nullptr;
  }
  if (number <= 0) number = options.device;
  if (number > static_cast<int>(devices.size())) {
    why = "no device " + std::to_string(number) + ": " + std::to_string(devices.size()) +
          (devices.size() == 1 ? " device is" : " devices are") + " attached";
    return nullptr;
  }
  return &devices[static_cast<size_t>(number - 1)];
}

// A failure to create a connection is reported as such. Otherwise the message tells a device
// without a HID interface apart from one whose HID node could not be opened, the latter using the
// backend's last error.
std::string Cli::openFailure(int number, const DeviceInfo& info, int result) {
  const std::string what = "cannot open device " + std::to_string(number) + " (" + info.instanceId + "): ";
  if (result == TXUVC_OPEN_NO_CONNECTION) return what + "no connection could be created";
  std::string product;
  if (!MyUVCControl::HidProductOf(static_cast<int>(info.vendorId), static_cast<int>(info.productId), 0,
                                  portPathOf(info.instanceId), product))
    return what + "it has no HID interface, through which it is controlled";
  return what + hidOpenFailure(platform::hidBackend().lastError());
}

// Returns null with why and code set: kExitNoDevice when no device is chosen, kExitDeviceFailed
// when the open fails or HID is not ready. The device's number is its position in this discovery.
std::unique_ptr<OpenDevice> Cli::tryOpen(int number, const std::string& preferId,
                                         std::string& why, int& code, bool onlyPreferred) {
  const std::vector<DeviceInfo> devices = discover();
  const DeviceInfo* info = choose(devices, number, preferId, onlyPreferred, why);
  if (!info) {
    code = kExitNoDevice;
    return nullptr;
  }
  const int chosen = static_cast<int>(info - devices.data()) + 1;
  MyUVCControl* connection = nullptr;
  int hidReady = 0;
  int32_t vid = -1, pid = -1;
  // Commands other than preview only talk to the card: another program may be capturing.
  int result = TXUVC_OPEN_DEVICE_EX(PreviewWindow{}, info->instanceId, &hidReady, &connection,
                                    nullptr, nullptr, nullptr, nullptr, &vid, &pid, false);
  if (result != TXUVC_OPEN_OK || !hidReady) {
    why = openFailure(chosen, *info, result);
    // The partly opened connection is closed on this failure path too.
    TXUVC_CLOSE_DEVICE(connection);
    code = kExitDeviceFailed;
    return nullptr;
  }
  // Said at every open, for every command: nothing else shows a half-erased flash.
  if (const auto interrupted = maint::UpdateJournal::find(info->instanceId))
    err << "tarvixctl: warning: "
        << (severalDevices_ ? deviceLabel(chosen, info->instanceId) + ": " : std::string())
        << maint::UpdateJournal::describe(*interrupted) << "\n";
  return std::make_unique<OpenDevice>(connection, chosen, *info, vid, pid,
                                      portPathOf(info->instanceId));
}

std::string Cli::portPathOf(const std::string& instanceId) {
  return maint::devicePortPath(instanceId);
}

std::string Cli::instanceIdAt(const std::string& portPath) {
  return maint::deviceAtPort(portPath);
}

// The device is locked before it is opened, then reopened by instance ID only. The lock moves into
// the returned LockedDevice, so it lasts as long as that does. Every failure throws: no device, a
// busy lock, or the open's own exit code.
Cli::LockedDevice Cli::openForWriting(const std::string& what) {
  const std::vector<DeviceInfo> devices = discover();
  std::string why;
  const DeviceInfo* info = choose(devices, 0, {}, false, why);
  if (!info) noDevice(why);
  const std::string id = info->instanceId;
  std::string busy;
  std::optional<os::DeviceLock> lock = maint::lockDeviceForWriting(id, what, busy);
  if (!lock) deviceFailed(busy);
  int code = kExitOk;
  // The same device, even when another one was plugged in before it meanwhile.
  auto device = tryOpen(0, id, why, code, true);
  if (!device) throw CliError{code, why, {}};
  return LockedDevice{std::move(*lock), std::move(device)};
}

// Locks through the already open connection; a refusal throws with the lock's message.
os::DeviceLock Cli::lockForWriting(const OpenDevice& device, const std::string& what) {
  std::string busy;
  std::optional<os::DeviceLock> lock =
      maint::lockConnectionForWriting(*device.connection(), what, busy);
  if (!lock) deviceFailed(busy);
  return std::move(*lock);
}

std::string Cli::Card::label() const { return deviceLabel(number, instanceId); }

// choose with number 1 fails only on an empty list, so this throws noDevice exactly when nothing
// is attached. Setting severalDevices_ makes later open warnings in tryOpen carry the device
// label.
std::vector<Cli::Card> Cli::attachedCards() {
  const std::vector<DeviceInfo> devices = discover();
  std::string why;
  if (!choose(devices, 1, {}, false, why)) noDevice(why);
  severalDevices_ = true;
  std::vector<Card> cards;
  for (size_t i = 0; i < devices.size(); ++i)
    cards.push_back(Card{static_cast<int>(i) + 1, devices[i].instanceId,
                         portPathOf(devices[i].instanceId)});
  return cards;
}

// Finds the card again in a fresh discovery: first by its instance ID, then by whatever now stands
// at its port. options.device is set to its current position. Empty IDs are skipped, and the
// result is false when neither is listed.
bool Cli::pointAt(const Card& card) {
  const std::vector<DeviceInfo> devices = discover();
  const std::string atPort = card.portPath.empty() ? std::string() : instanceIdAt(card.portPath);
  for (const std::string& id : {card.instanceId, atPort}) {
    if (id.empty()) continue;
    for (size_t i = 0; i < devices.size(); ++i) {
      if (id != devices[i].instanceId) continue;
      options.device = static_cast<int>(i) + 1;
      return true;
    }
  }
  return false;
}

// Runs command once per card, with options.device pointed at it and out redirected into a buffer.
// Each captured line is then printed behind the card's label, as "device 2 (ID): line". A usage
// error aborts the whole run once out is restored. Any other CliError, or a non-zero code, is
// reported on err and makes the result kExitDeviceFailed while the remaining cards still run.
// options.device is put back at the end.
int Cli::forEachDevice(const std::function<int()>& command) {
  const std::vector<Card> cards = attachedCards();
  const int chosen = options.device;
  int result = kExitOk;
  for (const Card& card : cards) {
    std::ostringstream captured;
    int code = kExitOk;
    std::string failure;
    if (!pointAt(card)) {
      code = kExitNoDevice;
      failure = "it is no longer attached";
    } else {
      // The command's lines are shown behind the card's label once it has ended.
      std::streambuf* const target = out.rdbuf(captured.rdbuf());
      try {
        code = command();
      } catch (const CliError& e) {
        out.rdbuf(target);
        if (e.code == kExitUsage) throw;
        code = e.code;
        failure = e.message;
      } catch (...) {
        out.rdbuf(target);
        throw;
      }
      out.rdbuf(target);
    }
    std::istringstream lines(captured.str());
    for (std::string line; std::getline(lines, line);) out << card.label() << ": " << line << "\n";
    if (code != kExitOk) {
      // out is flushed before err is written, so the card's captured lines come out ahead of its
      // failure line.
      out.flush();
      err << "tarvixctl: " << card.label() << ": "
          << (failure.empty() ? "failed (exit status " + std::to_string(code) + ")" : failure)
          << "\n";
      result = kExitDeviceFailed;
    }
  }
  options.device = chosen;
  return result;
}

// The throwing form of tryOpen. preferId is empty, so only the number decides.
std::unique_ptr<OpenDevice> Cli::open(int number) {
  std::string why;
  int code = kExitOk;
  auto device = tryOpen(number, {}, why, code);
  if (!device) throw CliError{code, why, {}};
  return device;
}

// Each event is recorded twice, under its device ID and under the empty key, so a watch keyed on
// an empty port path still sees every event. A key counts as back once an arrival follows a
// removal for it.
Cli::ResetWatch::ResetWatch(platform::HotplugMonitor& monitor) : monitor_(monitor) {
  token_ = monitor_.subscribe([this](const platform::HotplugEvent& e) {
    for (const std::string& key : {e.deviceId, std::string()}) {
      if (e.kind == platform::HotplugEvent::Kind::Removal) left_.insert(key);
      if (e.kind == platform::HotplugEvent::Kind::Arrival && left_.count(key)) back_.insert(key);
    }
  });
}

Cli::ResetWatch::~ResetWatch() { monitor_.unsubscribe(token_); }

// Waits up to ms for a notification and dispatches it. Without a monitor descriptor it only
// sleeps, and mayTry then relies on the grace period alone.
void Cli::ResetWatch::poll(int ms) {
  pollfd p{monitor_.fd(), POLLIN, 0};
  if (p.fd >= 0) {
    if (::poll(&p, 1, ms) > 0) monitor_.dispatch();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

// A reopen may be tried once the device has left and returned, or after kRemovalGrace since the
// reset if no removal was seen at all. A removal seen without a return keeps the watch waiting.
bool Cli::ResetWatch::mayTry(const Whereabouts& before, Clock::time_point since) const {
  const std::string& key = before.portPath;
  return back_.count(key) || (!left_.count(key) && Clock::now() - since >= kRemovalGrace);
}

std::unique_ptr<OpenDevice> Cli::tryReopen(const Whereabouts& before, os::DeviceLock& lock,
                                           std::string& why) {
  // Only this device: another one may stand at its number while it is away. Found by its
  // port, as a new serial number changes its identifier.
  const std::string id = before.portPath.empty() ? before.instanceId : instanceIdAt(before.portPath);
  // Empty when nothing is listed at the recorded port, or when neither a port nor an instance ID
  // was recorded.
  if (id.empty()) {
    why = "nothing is listed at USB port " + before.portPath;
    return nullptr;
  }
  int code = kExitOk;
  auto device = tryOpen(before.number, id, why, code, true);
  if (!device) return nullptr;
  // What follows only reads; a writer that slipped in while the device was away is named.
  std::string busy;
  if (!maint::keepDeviceLocked(lock, device->instanceId(), busy))
    err << "tarvixctl: after the reset: " << busy << "\n";
  return device;
}

// Polls in kRetryMs steps until a reopen succeeds or ResetWatch::kReturnTimeout passes, trying
// only when mayTry allows. The last reopen failure's reason is added to the timeout message.
std::unique_ptr<OpenDevice> Cli::reopenAfterReset(platform::HotplugMonitor& monitor,
                                                  const Whereabouts& before, os::DeviceLock& lock) {
  const auto start = ResetWatch::Clock::now();
  ResetWatch watch(monitor);
  std::unique_ptr<OpenDevice> device;
  std::string why;
  while (!device && ResetWatch::Clock::now() - start < ResetWatch::kReturnTimeout) {
    watch.poll(kRetryMs);
    if (watch.mayTry(before, start)) device = tryReopen(before, lock, why);
  }
  if (!device)
    deviceFailed("the device did not come back within " +
                 std::to_string(ResetWatch::kReturnTimeout.count()) + " s after its reset" +
                 (why.empty() ? "" : " (" + why + ")"));
  return device;
}

}  // namespace tarvix::cli
