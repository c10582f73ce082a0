// tarvixctl emulator: adds emulated devices and changes what they see and do. With
// --emulate=DIR the changes are kept in DIR and seen by every program using that folder,
// within a second by a running one.

#include <cstdio>
#include <ostream>

#include "cli/Cli.h"
#include "common/text.h"
#include "control/DeviceEnumeration.h"
#include "presentation/StatusText.h"
#include "emulator/DeviceState.h"
#include "emulator/EmulatedVideoSource.h"
#include "emulator/Emulator.h"

namespace tarvix::cli {
namespace {

using emu::DeviceFaults;
using emu::DeviceIdentity;
using emu::Emulator;
using emu::SignalState;

// Provides the emulator subcommands, which change the emulated devices kept by the Emulator that
// --emulate sets up. Each handler takes its flags and options from a copy of the arguments and
// checks the operand count. It then resolves N through deviceNumber, which fails when the emulator
// has no such device, and calls the matching Emulator or device method. Most handlers validate
// their own arguments before looking up the device, so a malformed value is reported before an
// unknown N. show only reads each device's state snapshot and formats it.
constexpr char kIntro[] =
    "Controls the emulated devices of --emulate=DIR (devices are numbered from 1 in the order\n"
    "they were added; 'show' lists them).";
// A USB string descriptor holds at most 126 UTF-16 characters.
constexpr size_t kMaxUsbString = 126;
// Far beyond any real card's crystal, near enough to hear as a pitch change.
constexpr int kMaxAudioClockPpm = 10'000;

// Returns the emulator set up by --emulate. Without one it stops with a usage error naming that
// option, so every subcommand needs --emulate.
Emulator& emulator(Cli& cli, const char* topic) {
  Emulator* e = cli.emulator();
  if (!e)
    usageError(topic, "the emulator commands need --emulate=DIR (the folder that keeps the "
                      "emulated devices), e.g. tarvixctl --emulate=/tmp/tarvix emulator show");
  return *e;
}

// The device N of the emulator; exits 3 when there is none.
int deviceNumber(Cli& cli, const std::string& text, const char* topic) {
  // N must parse as 1 to 1,000,000 and name a device the emulator currently has; for example, "7"
  // after device 7 was removed ends in noDevice.
  int n = parseNumber(text, 1, 1'000'000, "N", topic);
  if (!emulator(cli, topic).device(n)) noDevice("no emulated device " + text + " (see 'emulator show')");
  return n;
}

std::string usbText(const std::string& text, const char* what) {
  // The limit is checked on the string's byte length, which equals the character count only for
  // single-byte text.
  if (text.size() > kMaxUsbString)
    usageError("emulator add", std::string(what) + " is at most 126 characters");
  return text;
}

// YYYY.MM.DD/FF: build date and FPGA version.
void parseFirmware(const std::string& text, uint8_t out[4]) {
  unsigned year = 0, month = 0, day = 0, fpga = 0;
  char end = 0;
  // sscanf returns 4 only when nothing follows the FPGA hex digits. Any trailing character fills
  // end and makes the count 5, so "2024.12.31/0Ax" is refused.
  const bool ok = std::sscanf(text.c_str(), "%4u.%2u.%2u/%2x%c", &year, &month, &day, &fpga,
                              &end) == 4 &&
                  year >= 2000 && year <= 2255 && month >= 1 && month <= 12 && day >= 1 &&
                  day <= 31;
  if (!ok)
    usageError("emulator add", "--firmware takes YYYY.MM.DD/FF, a build date from 2000 to 2255 "
                               "and a hexadecimal FPGA version, e.g. 2024.12.31/0A (got '" +
                                   text + "')");
  // The year is stored as an offset from 2000 so it fits a byte: 2024.12.31/0A becomes {24, 12,
  // 31, 0x0A}.
  out[0] = static_cast<uint8_t>(year - 2000);
  out[1] = static_cast<uint8_t>(month);
  out[2] = static_cast<uint8_t>(day);
  out[3] = static_cast<uint8_t>(fpga);
}

int add(Cli& cli, const Args& args) {
  const char* topic = "emulator add";
  // Options are taken from a copy, and identity keeps its own defaults for any option not given.
  Args rest = args;
  DeviceIdentity identity;
  if (auto v = takeOption(rest, "--vid", topic)) identity.vendorId = parseHex16(*v, "--vid", topic);
  if (auto v = takeOption(rest, "--pid", topic)) identity.productId = parseHex16(*v, "--pid", topic);
  if (auto v = takeOption(rest, "--product", topic)) identity.product = usbText(*v, "--product");
  if (auto v = takeOption(rest, "--manufacturer", topic))
    identity.manufacturer = usbText(*v, "--manufacturer");
  if (auto v = takeOption(rest, "--serial", topic)) {
    // Bytes up to 0x20 (space and control characters), bytes from 0x7F up (DEL and every non-ASCII
    // byte), and the backslash are refused.
    for (char c : *v)
      if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F ||
          c == '\\')
        usageError(topic, "--serial takes printable ASCII without spaces or backslashes");
    identity.usbSerial = usbText(*v, "--serial");
  }
  if (auto v = takeOption(rest, "--firmware", topic)) parseFirmware(*v, identity.firmware);
  // PPM is limited to plus or minus kMaxAudioClockPpm, that is 10000 either way.
  if (auto v = takeOption(rest, "--audio-clock", topic))
    identity.audioClockPpm =
        parseNumber(*v, -kMaxAudioClockPpm, kMaxAudioClockPpm, "--audio-clock", topic);
  expectOperands(rest, 0, 0, topic,
                 "emulator add [--vid HEX] [--pid HEX] [--product TEXT] [--manufacturer TEXT] "
                 "[--serial TEXT] [--firmware YYYY.MM.DD/FF] [--audio-clock PPM]");
  Emulator& e = emulator(cli, topic);
  // addDevice returns 0 on failure and the new device's number otherwise; the number is printed
  // alone on standard output.
  int n = e.addDevice(identity);
  if (n == 0) deviceFailed("cannot add a device: " + e.lastError());
  cli.out << n << "\n";
  // An unsupported vendor:product pair is still added; only a note goes to standard error.
  if (!IsAcceptedDevice(identity.vendorId, identity.productId)) {
    cli.err << "note: " << hexText(identity.vendorId, 4) << ":" << hexText(identity.productId, 4)
            << " is not a supported device; discovery will pass it over\n";
  }
  return kExitOk;
}

// WIDTHxHEIGHT(p|i)RATE; for i, HEIGHT is the frame height.
bool parseMode(const std::string& text, SignalState& s) {
  unsigned width = 0, height = 0, rate = 0;
  char scan = 0, end = 0;
  // The trailing %c matches only when extra text follows, which makes the count 5, so
  // "1920x1080p60x" is refused.
  if (std::sscanf(text.c_str(), "%5ux%5u%c%3u%c", &width, &height, &scan, &rate, &end) != 4)
    return false;
  if (scan != 'p' && scan != 'i') return false;
  s.interlaced = scan == 'i';
  // Ranges are checked after parsing because %5u and %3u accept up to 99999 and 999; for example,
  // a width of 70000 or a rate of 300 is refused here.
  if (width == 0 || width > 0xFFFF || height == 0 || height > 0xFFFF || rate == 0 || rate > 255)
    return false;
  // An interlaced frame splits into two equal fields, so an odd frame height is refused.
  if (s.interlaced && height % 2 != 0) return false;
  s.width = static_cast<uint16_t>(width);
  // For i the field height is stored: 1920x1080i50 keeps height 540, and signalText doubles it
  // back to 1080.
  s.height = static_cast<uint16_t>(s.interlaced ? height / 2 : height);
  s.frameRate = static_cast<uint8_t>(rate);
  std::string why;
  // A well-formed mode that the emulator cannot deliver ends in a usage error giving the reason,
  // rather than a false return, so the caller's generic message is not shown.
  if (!emu::signalDeliverable(s, &why)) usageError("emulator signal", "the signal " + why);
  return true;
}

int signal(Cli& cli, const Args& args) {
  const char* topic = "emulator signal";
  const char* synopsis =
      "emulator signal N WIDTHxHEIGHT[p|i]RATE [--fractional] [--unlocked] [--hdcp] "
      "[--second-input] | emulator signal N none";
  Args rest = args;
  SignalState s;
  // Flags are taken before the operand count is checked. locked is the default unless --unlocked
  // is given.
  s.fractional = takeFlag(rest, "--fractional");
  s.locked = !takeFlag(rest, "--unlocked");
  s.hdcp = takeFlag(rest, "--hdcp");
  s.secondInput = takeFlag(rest, "--second-input");
  expectOperands(rest, 2, 2, topic, synopsis);
  if (rest[1] == "none") {
    // Every flag taken shrinks rest, so a size different from args means "none" came with options.
    if (rest.size() != args.size()) usageError(topic, "'none' takes no options");
    s = SignalState{};
    s.present = false;
    s.locked = false;
  } else if (!parseMode(rest[1], s)) {
    usageError(topic, "the signal is WIDTHxHEIGHT, p or i, then the frame rate, e.g. "
                      "1920x1080p60 or 1920x1080i50 (frame height, even for i; rate 1 to 255), "
                      "or none (got '" + rest[1] + "')");
  }
  // The device is looked up only after the signal has parsed, so a bad mode is reported before a
  // bad N.
  int n = deviceNumber(cli, rest[0], topic);
  emulator(cli, topic).setSignal(n, s);
  return kExitOk;
}

int plugging(Cli& cli, const Args& args, const char* topic, bool plug) {
  expectOperands(args, 1, 1, topic, std::string(topic) + " N");
  int n = deviceNumber(cli, args[0], topic);
  Emulator& e = emulator(cli, topic);
  // plug and unplug return false when the device is already in that state. That case is only
  // reported, and the exit status stays OK.
  if (!(plug ? e.plug(n) : e.unplug(n)))
    cli.out << "device " << n << " was already " << (plug ? "plugged in" : "unplugged") << "\n";
  return kExitOk;
}

int unplug(Cli& cli, const Args& args) { return plugging(cli, args, "emulator unplug", false); }
int plug(Cli& cli, const Args& args) { return plugging(cli, args, "emulator plug", true); }

int remove(Cli& cli, const Args& args) {
  const char* topic = "emulator remove";
  expectOperands(args, 1, 1, topic, "emulator remove N");
  int n = deviceNumber(cli, args[0], topic);
  emulator(cli, topic).remove(n);
  return kExitOk;
}

constexpr char kFaultSynopsis[] =
    "N refuse-report HEX | hid-open-fails | hidden-from-hid | register HEX VALUE |\n"
    "      erase-never-finishes | erase-busy POLLS | writes-not-stored | clear";
constexpr char kFaultHelp[] =
    "Makes device N show a fault (faults add up until 'clear'):\n"
    "  refuse-report HEX     every transfer of HID report id HEX fails (01 flash mode, 04 page,\n"
    "                        05 erase, 06 erase status, 09/0A bridge read, 0B bridge write,\n"
    "                        12 reset)\n"
    "  hid-open-fails        the HID interface is listed but cannot be opened (permission)\n"
    "  hidden-from-hid       the HID interface disappears from the HID list\n"
    "  register HEX VALUE    controller register HEX (I2C 0x55) answers VALUE\n"
    "  erase-never-finishes  a flash sector erase stays busy for ever\n"
    "  erase-busy POLLS      each erase stays busy for POLLS status polls, then finishes\n"
    "  writes-not-stored     page and I2C writes are accepted but change nothing\n"
    "  clear                 removes every fault";

int fault(Cli& cli, const Args& args) {
  const char* topic = "emulator fault";
  const std::string synopsis = std::string("emulator fault ") + kFaultSynopsis;
  // Fewer than two arguments is refused before args[1] is read as the fault kind.
  if (args.size() < 2) usageError(topic, "missing argument; usage: " + synopsis);
  const std::string& kind = args[1];
  DeviceFaults faults;
  std::shared_ptr<emu::EmulatedDevice> device;
  // current is called only after each form's own arguments have parsed, so argument errors come
  // before device errors. It also stores the device that setFaults is later applied to.
  auto current = [&] {
    device = emulator(cli, topic).device(deviceNumber(cli, args[0], topic));
    return device->faults();
  };
  if (kind == "refuse-report") {
    expectOperands(args, 3, 3, topic, synopsis);
    uint8_t report = parseHexByte(args[2], "the report id", topic);
    faults = current();
    // Faults accumulate because each kind starts from the device's present faults; two
    // refuse-report calls leave both report ids refused.
    faults.refusedReports.insert(report);
  } else if (kind == "hid-open-fails") {
    expectOperands(args, 2, 2, topic, synopsis);
    faults = current();
    faults.hidOpenFails = true;
  } else if (kind == "register") {
    expectOperands(args, 4, 4, topic, synopsis);
    uint8_t reg = parseHexByte(args[2], "the register", topic);
    uint8_t value = parseHexByte(args[3], "VALUE", topic);
    faults = current();
    // A second register fault for the same register replaces its earlier value.
    faults.registerValues[reg] = value;
  } else if (kind == "hidden-from-hid" || kind == "erase-never-finishes" ||
             kind == "writes-not-stored") {
    expectOperands(args, 2, 2, topic, synopsis);
    faults = current();
    if (kind == "hidden-from-hid") faults.hiddenFromHid = true;
    if (kind == "erase-never-finishes") faults.eraseNeverFinishes = true;
    if (kind == "writes-not-stored") faults.writesNotStored = true;
  } else if (kind == "erase-busy") {
    expectOperands(args, 3, 3, topic, synopsis);
    // POLLS may be 0 to 1000. A value of 0 is not listed by faultsText, which shows only positive
    // counts.
    const int polls = parseNumber(args[2], 0, 1000, "POLLS", topic);
    faults = current();
    faults.eraseBusyPolls = polls;
  } else if (kind == "clear") {
    expectOperands(args, 2, 2, topic, synopsis);
    // For clear, the lookup only checks N and fills device; the faults are then replaced by
    // defaults.
    current();
    faults = DeviceFaults{};
  } else {
    usageError(topic, "unknown fault '" + kind +
                          "'; one of: refuse-report HEX, hid-open-fails, hidden-from-hid, register "
                          "HEX VALUE, erase-never-finishes, erase-busy POLLS, writes-not-stored, "
                          "clear");
  }
  // The device receives the whole merged fault set built above, not just the one change.
  device->setFaults(faults);
  return kExitOk;
}

int repairing(Cli& cli, const Args& args, const char* topic, bool eraseFlash) {
  expectOperands(args, 1, 1, topic, std::string(topic) + " N");
  // N is range-checked against kMaxDeviceNumber without deviceNumber's check that the emulator has
  // the device. Whether N exists is left to repair, whose error text is reported.
  const int n = parseNumber(args[0], 1, Emulator::kMaxDeviceNumber, "N", topic);
  std::string error;
  if (!emulator(cli, topic).repair(n, eraseFlash, error)) deviceFailed("cannot repair: " + error);
  cli.out << "device " << n << (eraseFlash ? ": flash erased\n" : ": repaired\n");
  return kExitOk;
}

int repair(Cli& cli, const Args& args) { return repairing(cli, args, "emulator repair", false); }
int resetFlash(Cli& cli, const Args& args) {
  return repairing(cli, args, "emulator reset-flash", true);
}

// Masks to the low byte and prints it as two hex digits.
std::string hex2(unsigned v) { return hexText(v & 0xFF, 2); }

std::string signalText(const SignalState& s) {
  if (!s.present) return "none";
  // The field height is doubled back and the flags use the signal command's spelling, so the text
  // matches what that command accepts, e.g. 1920x1080i50 --hdcp.
  std::string text = std::to_string(s.width) + "x" +
                     std::to_string(s.interlaced ? s.height * 2 : s.height) +
                     (s.interlaced ? "i" : "p") + std::to_string(s.frameRate);
  if (s.fractional) text += " --fractional";
  if (!s.locked) text += " --unlocked";
  if (s.hdcp) text += " --hdcp";
  if (s.secondInput) text += " --second-input";
  return text;
}

// Joins the active faults with commas in a fixed order, and returns "none" when no fault is set.
std::string faultsText(const DeviceFaults& f) {
  std::string text;
  auto add = [&](const std::string& t) { text += (text.empty() ? "" : ", ") + t; };
  for (uint8_t r : f.refusedReports) add("refuse-report " + hex2(r));
  if (f.hidOpenFails) add("hid-open-fails");
  for (auto [reg, value] : f.registerValues) add("register " + hex2(reg) + " " + hex2(value));
  if (f.hiddenFromHid) add("HID interface hidden");
  if (f.eraseNeverFinishes) add("erase never finishes");
  if (f.eraseBusyPolls > 0) add("erase busy for " + std::to_string(f.eraseBusyPolls) + " polls");
  if (f.writesNotStored) add("writes not stored");
  return text.empty() ? "none" : text;
}

std::string quoted(const std::string& text) { return jsonString(text); }

int show(Cli& cli, const Args& args) {
  const char* topic = "emulator show";
  expectOperands(args, 0, 0, topic, "emulator show");
  Emulator& e = emulator(cli, topic);
  std::vector<int> numbers = e.numbers();
  if (numbers.empty()) cli.out << "no emulated devices\n";
  for (int n : numbers) {
    auto device = e.device(n);
    if (!device) continue;  // removed meanwhile
    emu::DeviceState s = device->state();
    const DeviceIdentity& id = s.identity;
    // In boot-loader state the vendor id shown is the boot loader's, while the product id stays
    // the identity's.
    const std::string ids =
        hexText(s.bootLoader ? Emulator::kBootLoaderVendorId : id.vendorId, 4) + ":" +
        hexText(id.productId, 4);
    // The four firmware bytes are packed with byte 0 lowest: {24, 12, 31, 0x0A} gives 0x0A1F0C18,
    // which is passed to StatusText's date and FPGA formatters.
    uint32_t firmware = id.firmware[0] | id.firmware[1] << 8 | id.firmware[2] << 16 |
                        static_cast<uint32_t>(id.firmware[3]) << 24;
    cli.out << "device " << n << "  " << ids << "  "
            << (s.plugged ? (device->onBus() ? "plugged in" : "plugged in, restarting")
                          : "unplugged")
            << (s.bootLoader ? ", boot loader" : "") << "  USB " << device->portPath() << "\n"
            << "  identity: " << quoted(id.product) << " by " << quoted(id.manufacturer)
            << ", firmware " << StatusText::firmwareDate(firmware) << "/"
            << StatusText::fpgaVersion(firmware) << ", USB serial "
            << (id.usbSerial.empty() ? "none" : quoted(id.usbSerial))
            << (id.audioClockPpm ? ", audio clock " + std::string(id.audioClockPpm > 0 ? "+" : "") +
                                       std::to_string(id.audioClockPpm) + " ppm"
                                 : std::string())
            << "\n"
            << "  signal: " << signalText(s.signal) << "\n"
            << "  settings: audio input "
            << (s.controller.audioInput < 5 ? kAudioInputTokens[s.controller.audioInput] : "?")
            << ", transfer mode " << (s.controller.isochronous ? "isochronous" : "bulk")
            << ", OSD " << (s.controller.osd ? "on" : "off") << ", settings saved "
            << s.controller.settingsSaves << " times\n"
            << "  names: video " << quoted(s.controller.videoName) << ", audio "
            << quoted(s.controller.audioName) << ", serial " << quoted(s.controller.serial)
            << "\n"
            << "  faults: " << faultsText(s.faults) << "\n";
    // The folder line appears only when the device has a folder.
    if (auto folder = device->folder()) cli.out << "  folder: " << folder->string() << "\n";
  }
  return kExitOk;
}

// Ties the ids named in the add help text (vendor 2E4C, products 0153 and 0156) to the constants,
// so changing one side without the other fails the build.
static_assert(emu::EmulatedVideoSource::kMjpegVendorId == 0x2E4C &&
                  emu::EmulatedVideoSource::kMjpegProductId == 0x0153 &&
                  emu::EmulatedVideoSource::kUhdProductId == 0x0156,
              "'emulator add --help' names the MJPEG and 4K models");

// Each entry is a subcommand's name, synopsis, help text and handler, used by both usage and run.
const Subcommand kSubcommands[] = {
    {"add", "[--vid HEX] [--pid HEX] [--product TEXT] [--manufacturer TEXT] [--serial TEXT] "
            "[--firmware YYYY.MM.DD/FF] [--audio-clock PPM]",
     "Adds a device, plugged in (defaults: 2E4C:0151 \"QX4100 USB\", firmware 2024.12.31/0A)\n"
     "and prints its number. With --pid 0153 it is the USB 2 model: it sends every mode above\n"
     "640x480 (1080p60 among them) as MJPEG, full-range JPEG frames as real cards send them,\n"
     "instead of raw YUY2; e.g. emulator add --pid 0153 --product \"USB2 Capture\". With --pid\n"
     "0156 it is the USB 3 model for 4K sources: 3840x2160p30 as NV12 or YUY2 (set the signal\n"
     "to 3840x2160p30 to capture it).\n"
     "--audio-clock makes the card's audio clock run PPM parts per million fast (negative:\n"
     "slow), as real cards' clocks do, within +-10000; e.g. --audio-clock 200 or -200.",
     add},
    {"signal", "N WIDTHxHEIGHT[p|i]RATE [--fractional] [--unlocked] [--hdcp] [--second-input]",
     "Sets what device N's input sees, e.g. 1920x1080p60 or 1920x1080i50 (frame height).\n"
     "'signal N none' disconnects the source.",
     signal},
    {"unplug", "N", "Unplugs device N: it leaves the bus.", unplug},
    {"plug", "N", "Plugs device N in again: it starts and comes onto the bus.", plug},
    {"remove", "N", "Removes device N for good (its folder too).", remove},
    {"fault", kFaultSynopsis, kFaultHelp, fault},
    {"repair", "N",
     "Repairs device N's folder after a damaged or missing file was reported: a state file\n"
     "is written afresh (lines that could not be read take their defaults), a flash.bin that\n"
     "is missing or not 16 MiB is replaced by an erased one. Nothing is repaired otherwise.",
     repair},
    {"reset-flash", "N", "Replaces device N's flash.bin by an erased 16 MiB image.", resetFlash},
    {"show", "", "Prints every device's state.", show},
};

void usage(std::ostream& out) { printSubcommands(out, "emulator", kIntro, kSubcommands); }
int run(Cli& cli, const Args& args) {
  return runSubcommand(cli, args, "emulator", kIntro, kSubcommands);
}

}  // namespace

extern const CommandGroup kEmulatorGroup{"emulator", "control the emulated devices (--emulate)",
                                         usage, run};

}  // namespace tarvix::cli
