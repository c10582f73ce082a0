/*
 * Converts DeviceState to and from key=value text and implements its state changes. A single table
 * of Field entries, each holding a key, a getter that renders text and a setter that parses it,
 * drives both directions. serialize() writes every key in table order, and parse() finds keys
 * through a map built once from the same table. parse() skips blank lines, comment lines and
 * unknown keys, strips CR endings, and reports unreadable values. It then swaps a signal the
 * device cannot deliver for no signal. boot(), adoptIdentity() and onBus() move names between
 * flash, registers and USB identity, and decide bus presence from the wall clock.
 */
#include "emulator/DeviceState.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>

#include "common/text.h"

namespace tarvix::emu {
namespace {

// Names are bytes the host wrote (0..30 of anything); keep each on one line and readable.
std::string escape(std::string_view s) {
  // A backslash is doubled so unescape() can tell it from an escape. Control bytes and DEL become
  // "\x" plus two hex digits, so a newline in a name can never split the line. Bytes from 0x80 up
  // pass through unchanged.
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x" + hexText(c, 2);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string unescape(std::string_view s) {
  std::string out;
  // A lone trailing backslash is kept as is. "\x" needs two hex digits after it, otherwise the 'x'
  // is kept literally. Example: "a\x41" has i=1 and i+3=4 < 5, so it yields "aA". "\n" is accepted
  // for hand edits, and any other escaped character stands for itself.
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out.push_back(s[i]);
    } else if (s[i + 1] == 'x' && i + 3 < s.size() && hexDigitValue(s[i + 2]) >= 0 &&
               hexDigitValue(s[i + 3]) >= 0) {
      out.push_back(static_cast<char>(hexDigitValue(s[i + 2]) * 16 + hexDigitValue(s[i + 3])));
      i += 3;
    } else if (s[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(s[i + 1]);
      ++i;
    }
  }
  return out;
}

// Masking keeps the value within two or four hex digits.
std::string hexByte(unsigned v) { return hexText(v & 0xFF, 2); }
std::string hexWord(unsigned v) { return hexText(v & 0xFFFF, 4); }

template <typename T>
bool parseNumber(std::string_view s, T& out) {
  T v{};
  // The whole text must be consumed, so "12a", "" and a leading '+' fail. A value out of range for
  // T sets ec, and "-1" fails for unsigned fields. On failure `out` is left untouched.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return false;
  out = v;
  return true;
}

// Only these four spellings are accepted. "TRUE" or "yes" fails and leaves `out` as it was.
bool parseBool(std::string_view s, bool& out) {
  if (s == "1" || s == "true") {
    out = true;
    return true;
  }
  if (s == "0" || s == "false") {
    out = false;
    return true;
  }
  return false;
}

// Splits on runs of spaces and commas and drops empty pieces. "01,,02 03" gives three words, while
// "" or " , " gives none.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == ',')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != ',') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

bool parseByte(std::string_view s, uint8_t& out) {
  const auto v = parseHex(s);
  // Values above 0xFF are rejected rather than truncated, so "100" fails.
  if (!v || *v > 0xFF) return false;
  out = static_cast<uint8_t>(*v);
  return true;
}

bool parseWord(std::string_view s, uint16_t& out) {
  const auto v = parseHex(s);
  if (!v || *v > 0xFFFF) return false;
  out = static_cast<uint16_t>(*v);
  return true;
}

bool parseByteList(std::string_view s, std::vector<uint8_t>& out) {
  // Collects into a local vector, so `out` changes only when every word parses. An empty value
  // gives an empty list and succeeds.
  std::vector<uint8_t> v;
  for (auto w : words(s)) {
    uint8_t b = 0;
    if (!parseByte(w, b)) return false;
    v.push_back(b);
  }
  out = std::move(v);
  return true;
}

std::string byteList(const uint8_t* b, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += hexByte(b[i]);
  }
  return out;
}

// One table drives both directions, so a key can never be written and not read back.
struct Field {
  // get must yield text that set accepts, or a stored value would not survive a serialize/parse
  // round trip.
  const char* key;
  std::function<std::string(const DeviceState&)> get;
  std::function<bool(DeviceState&, std::string_view)> set;
};

template <typename Member>
Field boolField(const char* key, Member member) {
  return {key, [member](const DeviceState& s) { return std::string(member(s) ? "1" : "0"); },
          [member](DeviceState& s, std::string_view v) { return parseBool(v, member(s)); }};
}

template <typename Member>
Field textField(const char* key, Member member) {
  return {key, [member](const DeviceState& s) { return escape(member(s)); },
          [member](DeviceState& s, std::string_view v) {
            member(s) = unescape(v);
            return true;
          }};
}

template <typename Member>
Field numberField(const char* key, Member member) {
  return {key, [member](const DeviceState& s) { return std::to_string(member(s)); },
          [member](DeviceState& s, std::string_view v) { return parseNumber(v, member(s)); }};
}

template <typename Member>
Field byteField(const char* key, Member member) {
  return {key, [member](const DeviceState& s) { return hexByte(member(s)); },
          [member](DeviceState& s, std::string_view v) { return parseByte(v, member(s)); }};
}

template <typename Member>
Field wordField(const char* key, Member member) {
  return {key, [member](const DeviceState& s) { return hexWord(member(s)); },
          [member](DeviceState& s, std::string_view v) { return parseWord(v, member(s)); }};
}

// The generic lambda deduces const or non-const from its argument, so the same accessor works for
// get (const state) and set.
#define M(expr) \
  [](auto& s) -> auto& { return s.expr; }

const std::vector<Field>& fields() {
  // Built once on first call. byKey in parse() keeps pointers into this vector, and its order is
  // the line order serialize() writes.
  static const std::vector<Field> table = {
      wordField("vendor-id", M(identity.vendorId)),
      wordField("product-id", M(identity.productId)),
      textField("product", M(identity.product)),
      textField("manufacturer", M(identity.manufacturer)),
      textField("usb-serial", M(identity.usbSerial)),
      textField("audio-capture-name", M(identity.audioCaptureName)),
      numberField("audio-clock-ppm", M(identity.audioClockPpm)),
      {"firmware", [](const DeviceState& s) { return byteList(s.identity.firmware, 4); },
       [](DeviceState& s, std::string_view v) {
         std::vector<uint8_t> b;
         // Exactly four bytes are required, so "18 0c 1f" fails and the firmware stays at its
         // default.
         if (!parseByteList(v, b) || b.size() != 4) return false;
         std::copy(b.begin(), b.end(), s.identity.firmware);
         return true;
       }},
      textField("factory-product", M(factoryProduct)),

      boolField("signal.present", M(signal.present)),
      numberField("signal.width", M(signal.width)),
      numberField("signal.height", M(signal.height)),
      numberField("signal.frame-rate", M(signal.frameRate)),
      boolField("signal.interlaced", M(signal.interlaced)),
      boolField("signal.fractional", M(signal.fractional)),
      boolField("signal.locked", M(signal.locked)),
      boolField("signal.hdcp", M(signal.hdcp)),
      boolField("signal.second-input", M(signal.secondInput)),

      {"faults.refused-reports",
       [](const DeviceState& s) {
         // The set is ordered, so ids are written in ascending order; duplicate ids in the file
         // collapse when read.
         std::vector<uint8_t> ids(s.faults.refusedReports.begin(), s.faults.refusedReports.end());
         return byteList(ids.data(), ids.size());
       },
       [](DeviceState& s, std::string_view v) {
         std::vector<uint8_t> b;
         if (!parseByteList(v, b)) return false;
         s.faults.refusedReports = std::set<uint8_t>(b.begin(), b.end());
         return true;
       }},
      boolField("faults.hid-open-fails", M(faults.hidOpenFails)),
      boolField("faults.hidden-from-hid", M(faults.hiddenFromHid)),
      {"faults.register-values",
       [](const DeviceState& s) {
         std::string out;
         // Pairs are written as "reg:value", ascending by register because the map is ordered.
         for (auto [reg, value] : s.faults.registerValues) {
           if (!out.empty()) out += ' ';
           out += hexByte(reg) + ":" + hexByte(value);
         }
         return out;
       },
       [](DeviceState& s, std::string_view v) {
         std::map<uint8_t, uint8_t> m;
         for (auto w : words(v)) {
           size_t colon = w.find(':');
           uint8_t reg = 0, value = 0;
           // A single malformed pair rejects the whole line and leaves the previous map. A
           // repeated register keeps its last value.
           if (colon == std::string_view::npos || !parseByte(w.substr(0, colon), reg) ||
               !parseByte(w.substr(colon + 1), value))
             return false;
           m[reg] = value;
         }
         s.faults.registerValues = std::move(m);
         return true;
       }},
      boolField("faults.erase-never-finishes", M(faults.eraseNeverFinishes)),
      numberField("faults.erase-busy-polls", M(faults.eraseBusyPolls)),
      boolField("faults.writes-not-stored", M(faults.writesNotStored)),

      boolField("controller.isochronous", M(controller.isochronous)),
      {"controller.pending-transfer-mode",
       [](const DeviceState& s) {
         // An empty value means no pending mode. The setter treats any byte other than 01 as
         // false, so "02" reads as non-isochronous.
         if (!s.controller.pendingIsochronous) return std::string();
         return std::string(*s.controller.pendingIsochronous ? "01" : "00");
       },
       [](DeviceState& s, std::string_view v) {
         uint8_t b = 0;
         if (v.empty()) {
           s.controller.pendingIsochronous.reset();
           return true;
         }
         if (!parseByte(v, b)) return false;
         s.controller.pendingIsochronous = b == 0x01;
         return true;
       }},
      byteField("controller.osd", M(controller.osd)),
      byteField("controller.audio-input", M(controller.audioInput)),
      textField("controller.video-name", M(controller.videoName)),
      textField("controller.audio-name", M(controller.audioName)),
      textField("controller.serial", M(controller.serial)),
      textField("flash.video-name", M(controller.storedVideoName)),
      textField("flash.audio-name", M(controller.storedAudioName)),
      textField("flash.serial", M(controller.storedSerial)),
      numberField("controller.settings-saves", M(controller.settingsSaves)),

      boolField("plugged", M(plugged)),
      boolField("boot-loader", M(bootLoader)),
      boolField("removed", M(removed)),
      numberField("bus-epoch", M(busEpoch)),
      numberField("off-bus-until-ms", M(offBusUntilMs)),
      numberField("reset-delay-ms", M(resetDelayMs)),
      numberField("change-count", M(changeCount)),
  };
  return table;
}

#undef M

}  // namespace

bool signalDeliverable(const SignalState& signal, std::string* why) {
  if (!signal.present) return true;
  // The limit applies to the frame. An interlaced 1920x1080 (field height) gives a frame height of
  // 2160 and passes. An interlaced height of 1200 gives 2400 and fails.
  const int frameHeight = signal.interlaced ? 2 * signal.height : signal.height;
  if (signal.width <= kMaxSignalWidth && frameHeight <= kMaxSignalHeight &&
      signal.frameRate <= kMaxSignalFrameRate)
    return true;
  if (why) {
    // snprintf truncates a longer message to the buffer rather than overrunning it.
    char text[160];
    std::snprintf(text, sizeof text,
                  "%ux%d%c%u is beyond what the device delivers (at most %dx%d, %d frames per "
                  "second)",
                  signal.width, frameHeight, signal.interlaced ? 'i' : 'p', signal.frameRate,
                  kMaxSignalWidth, kMaxSignalHeight, kMaxSignalFrameRate);
    *why = text;
  }
  return false;
}

int64_t wallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

DeviceState DeviceState::fresh(const DeviceIdentity& identity) {
  // Starts from defaults and takes the identity, so flash and registers hold its names.
  DeviceState s;
  s.adoptIdentity(identity);
  return s;
}

void DeviceState::adoptIdentity(const DeviceIdentity& newIdentity) {
  identity = newIdentity;
  factoryProduct = newIdentity.product;
  // Clearing the stored video name makes boot() fall back to factoryProduct. The registers are
  // then copied from flash so both agree at once.
  controller.storedVideoName.clear();
  controller.storedAudioName = newIdentity.audioCaptureName;
  controller.storedSerial = newIdentity.usbSerial;
  controller.videoName = controller.storedVideoName;
  controller.audioName = controller.storedAudioName;
  controller.serial = controller.storedSerial;
}

void DeviceState::boot() {
  // The pending mode is cleared after being applied, so it takes effect at one boot only.
  if (controller.pendingIsochronous) controller.isochronous = *controller.pendingIsochronous;
  controller.pendingIsochronous.reset();
  identity.product =
      controller.storedVideoName.empty() ? factoryProduct : controller.storedVideoName;
  identity.audioCaptureName = controller.storedAudioName;
  identity.usbSerial = controller.storedSerial;
  controller.videoName = controller.storedVideoName;
  controller.audioName = controller.storedAudioName;
  controller.serial = controller.storedSerial;
}

bool DeviceState::onBus(int64_t nowMs) const {
  // A device that is unplugged or removed is never on the bus. Example: with resetDelayMs 300 and
  // offBusUntilMs 10000, now 9800 leaves 200 ≤ 300, so it is off the bus. Now 9000 leaves 1000 >
  // 300, so the clock is taken as set back and the device counts as on the bus.
  if (!plugged || removed) return false;
  // A wall clock set back during a reset must not keep the device away for good.
  return nowMs >= offBusUntilMs || offBusUntilMs - nowMs > static_cast<int64_t>(resetDelayMs);
}

bool DeviceState::hidPresent(int64_t nowMs) const {
  return onBus(nowMs) && !bootLoader && !faults.hiddenFromHid;
}

std::string DeviceState::serialize() const {
  std::string out;
  // Every key is written, including empty values, one line each.
  for (const Field& f : fields()) {
    out += f.key;
    out += '=';
    out += f.get(*this);
    out += '\n';
  }
  return out;
}

DeviceState DeviceState::parse(std::string_view text, std::vector<std::string>* problems) {
  // Keys are views of the table's string literals, and the pointers point into the static table;
  // both live for the whole program.
  static const std::map<std::string_view, const Field*> byKey = [] {
    std::map<std::string_view, const Field*> m;
    for (const Field& f : fields()) m[f.key] = &f;
    return m;
  }();
  // A person may have typed anything; keep the reports short and readable.
  auto report = [problems](int lineNumber, std::string_view line, const std::string& why) {
    if (!problems) return;
    // The excerpt is cut to 60 characters with "..." appended, and control bytes become '?'.
    std::string shown(line.substr(0, 60));
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    problems->push_back("line " + std::to_string(lineNumber) + " '" + shown +
                        (line.size() > 60 ? "...'" : "'") + ": " + why);
  };
  DeviceState s;
  bool factorySeen = false;
  int lineNumber = 0;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // A final line without a newline is still handled. lineNumber also counts blank and comment
    // lines, so reported numbers match the file.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    ++lineNumber;
    // Accepts CRLF files.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      report(lineNumber, line, "not a key=value line; ignored");
      continue;
    }
    // The key ends at the first '=', so a value may itself contain '='. An unknown key is skipped
    // without a report.
    auto it = byKey.find(line.substr(0, eq));
    if (it == byKey.end()) continue;
    // Setters assign only a value that parses, so a bad line keeps the default.
    if (!it->second->set(s, line.substr(eq + 1)))
      report(lineNumber, line, "the value cannot be read; the default is used");
    if (it->first == "factory-product") factorySeen = true;
  }
  // Without a factory-product line, factoryProduct would keep the default product even when the
  // file names another product, so it follows the parsed product instead.
  if (!factorySeen) s.factoryProduct = s.identity.product;
  std::string why;
  if (!signalDeliverable(s.signal, &why)) {
    if (problems) problems->push_back("signal " + why + "; no signal is used instead");
    // Every signal field returns to its default, then presence and lock are turned off.
    s.signal = SignalState{};
    s.signal.present = false;
    s.signal.locked = false;
  }
  return s;
}

}  // namespace tarvix::emu
