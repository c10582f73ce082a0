/*
 * Records HID traffic for bug reports, turns a recording into text and back, masks a secret in it,
 * and describes USB devices in umockdev's text format. Device descriptions come from a
 * umockdev-record child process when it succeeds, otherwise they are written directly from udev.
 * RecordingHidBackend forwards every call to an inner backend and wraps each opened device in a
 * RecordingHidDevice. That wrapper logs every output, feature and input transfer through the
 * backend's add(), which stamps the time under a mutex. Devices passed to close() must come from
 * the same backend's openPath(), since close() casts them back to the wrapper.
 */
#include "platform/usb/HidRecording.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>

#include <libudev.h>

#include "common/UniqueFd.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/usb/UdevPtr.h"

namespace tarvix::platform {
namespace {

// parseRecording rejects any text whose first line is not exactly this.
constexpr char kMagic[] = "# tarvix recording 1";
// readAttribute reads one byte past this cap, so a full buffer means the file is too large.
constexpr size_t kMaxAttributeBytes = 64 * 1024;

// Uses the steady clock, so only differences between values mean anything; atUs is always relative
// to the backend's start.
int64_t nowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* kindName(ExchangeKind k) {
  return k == ExchangeKind::Output ? "output" : k == ExchangeKind::Feature ? "feature" : "input";
}

// Writes two hex digits per byte; an empty buffer becomes "-" so that the whitespace-separated
// field is never empty when parsed back.
std::string hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) out += hexText(b, 2);
  return out.empty() ? "-" : out;
}

// Inverse of hex(): "-" gives an empty vector, and an odd length such as "0a1" or a non-hex pair
// gives nullopt.
std::optional<std::vector<uint8_t>> unhex(std::string_view text) {
  std::vector<uint8_t> out;
  if (text == "-") return out;
  if (text.size() % 2) return std::nullopt;
  for (size_t i = 0; i < text.size(); i += 2) {
    const auto v = parseHex(text.substr(i, 2));
    if (!v) return std::nullopt;
    out.push_back(static_cast<uint8_t>(*v));
  }
  return out;
}

// --- the description, written from udev ---------------------------------------------------

// A readable attribute file, whole; nullopt for what is not one (write-only, a folder, too big).
std::optional<std::string> readAttribute(const std::string& path) {
  // lstat does not follow symlinks, so a link is rejected here; at least one read permission bit
  // must be set.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0444) == 0)
    return std::nullopt;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  // A single read of up to cap+1 bytes; reading more than kMaxAttributeBytes means the file is
  // over the cap.
  std::string text(kMaxAttributeBytes + 1, '\0');
  const ssize_t n = ::read(fd.get(), text.data(), text.size());
  if (n < 0 || static_cast<size_t>(n) > kMaxAttributeBytes) return std::nullopt;
  text.resize(static_cast<size_t>(n));
  return text;
}

// Appends one umockdev block ending in a blank line: P devpath, N node without "/dev/", E
// properties, L device link, then the attributes as A text or H hex.
void describeDevice(udev_device* d, std::string& out) {
  const char* devpath = udev_device_get_devpath(d);
  if (!devpath) return;
  out += std::string("P: ") + devpath + "\n";
  if (const char* node = udev_device_get_devnode(d)) {
    const std::string n = node;
    out += "N: " + (n.rfind("/dev/", 0) == 0 ? n.substr(5) : n) + "\n";
  }
  udev_list_entry* e = nullptr;
  udev_list_entry_foreach(e, udev_device_get_properties_list_entry(d)) {
    const std::string name = udev_list_entry_get_name(e);
    const char* value = udev_list_entry_get_value(e);
    // DEVPATH is skipped because the P line already carries it.
    if (name == "DEVPATH" || !value) continue;
    out += "E: " + name + "=" + value + "\n";
  }
  const std::string syspath = udev_device_get_syspath(d);
  std::vector<std::string> names;
  // Attribute names are sorted so the same device always gives the same text.
  udev_list_entry_foreach(e, udev_device_get_sysattr_list_entry(d)) names.emplace_back(udev_list_entry_get_name(e));
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (name == "uevent") continue;
    const std::string path = syspath + "/" + name;
    char target[4096];
    // readlink succeeds only on a symlink; the extra byte left in the buffer is unused space.
    const ssize_t link = ::readlink(path.c_str(), target, sizeof target - 1);
    if (link > 0) {
      // The parent a node hangs from; other links point outside what is described.
      if (name == "device") out += "L: device=" + std::string(target, static_cast<size_t>(link)) + "\n";
      continue;
    }
    auto value = readAttribute(path);
    if (!value) continue;
    if (!value->empty() && value->back() == '\n') value->pop_back();
    // Any byte below 0x20 or 0x7F makes the value hex, so "12\t3" becomes H; bytes of 0x80 and
    // above still count as text.
    const bool text = std::all_of(value->begin(), value->end(), [](char c) {
      return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    });
    if (text) {
      out += "A: " + name + "=" + *value + "\n";
    } else {
      out += "H: " + name + "=" + hex(std::vector<uint8_t>(value->begin(), value->end())) + "\n";
    }
  }
  out += "\n";
}

// For each syspath, writes its ancestors from the root down, then the devices the enumeration
// matches under it in sorted order. `done` stops a device shared by several syspaths from being
// written twice.
std::string describeFromUdev(const std::vector<std::string>& syspaths) {
  UdevPtr<udev> context(udev_new());
  if (!context) return {};
  std::set<std::string> done;
  std::string out;
  for (const std::string& syspath : syspaths) {
    UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), syspath.c_str()));
    if (!device) continue;
    // Parents first, from the root, as umockdev needs them to exist before their children.
    std::vector<udev_device*> chain;
    // Parents belong to the child device and are not freed separately.
    for (udev_device* p = udev_device_get_parent(device.get()); p; p = udev_device_get_parent(p))
      chain.push_back(p);
    std::reverse(chain.begin(), chain.end());
    for (udev_device* p : chain)
      if (done.insert(udev_device_get_syspath(p)).second) describeDevice(p, out);
    // When the enumeration fails, the parents already written remain in the output and the loop
    // moves to the next syspath.
    UdevPtr<udev_enumerate> below(udev_enumerate_new(context.get()));
    if (!below || udev_enumerate_add_match_parent(below.get(), device.get()) < 0 ||
        udev_enumerate_scan_devices(below.get()) < 0)
      continue;
    std::vector<std::string> paths;
    udev_list_entry* e = nullptr;
    udev_list_entry_foreach(e, udev_enumerate_get_list_entry(below.get())) paths.emplace_back(udev_list_entry_get_name(e));
    std::sort(paths.begin(), paths.end());
    for (const std::string& p : paths) {
      if (!done.insert(p).second) continue;
      UdevPtr<udev_device> d(udev_device_new_from_syspath(context.get(), p.c_str()));
      if (d) describeDevice(d.get(), out);
    }
  }
  return out;
}

// umockdev-record's own description of the devices and everything below them; empty when it
// is not installed or fails.
std::string describeWithUmockdevRecord(const std::vector<std::string>& syspaths) {
  std::vector<std::string> all;
  UdevPtr<udev> context(udev_new());
  if (!context) return {};
  for (const std::string& syspath : syspaths) {
    UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), syspath.c_str()));
    UdevPtr<udev_enumerate> below(udev_enumerate_new(context.get()));
    if (!device || !below || udev_enumerate_add_match_parent(below.get(), device.get()) < 0 ||
        udev_enumerate_scan_devices(below.get()) < 0)
      continue;
    udev_list_entry* e = nullptr;
    udev_list_entry_foreach(e, udev_enumerate_get_list_entry(below.get())) all.emplace_back(udev_list_entry_get_name(e));
  }
  // Returning empty makes describeUsbDevices fall back to describeFromUdev.
  if (all.empty()) return {};
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(out[0]);
    ::close(out[1]);
    return {};
  }
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    const int devnull = ::open("/dev/null", O_WRONLY);
    if (devnull >= 0) ::dup2(devnull, STDERR_FILENO);
    std::vector<char*> argv{const_cast<char*>("umockdev-record")};
    for (std::string& p : all) argv.push_back(p.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[8192];
  // Reads until end-of-file, retrying on EINTR and stopping on any other error.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Output is kept only after a normal exit with status 0; otherwise everything read is discarded.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string();
}

// Resumes the search after the inserted text, so a replacement containing `what` is not scanned
// again. `what` must not be empty, because an empty match would never advance.
void replaceAll(std::string& text, const std::string& what, const std::string& with) {
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
    text.replace(at, what.size(), with);
}

// Overwrites each match in place with the same number of 'X'. Because the bytes are changed as it
// scans, overlapping matches are not all masked: masking "aa" in "aaa" gives "XXa".
void replaceAll(std::vector<uint8_t>& bytes, const std::string& what) {
  if (what.empty() || bytes.size() < what.size()) return;
  for (size_t i = 0; i + what.size() <= bytes.size(); ++i)
    if (std::equal(what.begin(), what.end(), bytes.begin() + static_cast<long>(i),
                   [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; }))
      std::fill_n(bytes.begin() + static_cast<long>(i), what.size(), 'X');
}

}  // namespace

std::string describeUsbDevices(const std::vector<std::string>& syspaths) {
  // umockdev-record is tried first; an empty result means it is missing, failed, or found nothing.
  std::string text = describeWithUmockdevRecord(syspaths);
  return text.empty() ? describeFromUdev(syspaths) : text;
}

void maskText(HidRecording& recording, const std::string& secret) {
  // Returns early on an empty secret, which the string overload of replaceAll needs.
  if (secret.empty()) return;
  replaceAll(recording.description, secret, std::string(secret.size(), 'X'));
  for (HidExchange& e : recording.exchanges) {
    replaceAll(e.sent, secret);
    replaceAll(e.received, secret);
  }
}

std::string formatRecording(const HidRecording& recording) {
  std::ostringstream out;
  out << kMagic << "\n# command: " << recording.command << "\n[description]\n"
      << recording.description;
  // Adds a newline only when needed, so "[exchanges]" always starts its own line.
  if (!recording.description.empty() && recording.description.back() != '\n') out << "\n";
  out << "[exchanges]\n";
  for (const HidExchange& e : recording.exchanges) {
    // Writes a line such as "1520 input 0100 = 3 010203"; only input lines carry the received
    // field.
    out << e.atUs << " " << kindName(e.kind) << " " << hex(e.sent) << " = " << e.result;
    if (e.kind == ExchangeKind::Input) out << " " << hex(e.received);
    out << "\n";
  }
  return out.str();
}

// Walks the sections Header, Description and Exchanges in that order, and returns an error naming
// the first bad line.
std::optional<HidRecording> parseRecording(std::string_view text, std::string& error) {
  HidRecording r;
  std::istringstream in{std::string(text)};
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(number) + ": " + why;
    return std::nullopt;
  };
  // The magic line must match exactly, so a line ending in a carriage return fails.
  if (!std::getline(in, line) || line != kMagic) {
    number = 1;
    return fail("not a tarvix recording (it starts with \"" + std::string(kMagic) + "\")");
  }
  // `number` now equals 1; each later getline increments it, so it holds the line number being
  // read.
  ++number;
  enum { Header, Description, Exchanges } part = Header;
  while (std::getline(in, line)) {
    ++number;
    if (part == Header) {
      // 11 is the length of "# command: ".
      if (line.rfind("# command: ", 0) == 0) r.command = line.substr(11);
      else if (line == "[description]") part = Description;
      else if (!line.empty() && line[0] != '#') return fail("expected [description]");
    } else if (part == Description) {
      if (line == "[exchanges]") part = Exchanges;
      else r.description += line + "\n";
    } else if (!line.empty()) {
      std::istringstream fields(line);
      HidExchange e;
      std::string kind, sent, equals, received;
      // For non-input lines, any fields after the result are ignored.
      if (!(fields >> e.atUs >> kind >> sent >> equals >> e.result) || equals != "=")
        return fail("expected \"<time> <kind> <sent> = <result> [<received>]\"");
      if (kind == "output") e.kind = ExchangeKind::Output;
      else if (kind == "feature") e.kind = ExchangeKind::Feature;
      else if (kind == "input") e.kind = ExchangeKind::Input;
      else return fail("unknown exchange kind '" + kind + "'");
      const auto bytes = unhex(sent);
      if (!bytes) return fail("the bytes sent are not hexadecimal");
      e.sent = *bytes;
      if (e.kind == ExchangeKind::Input) {
        fields >> received;
        // A missing received field counts as "-", meaning no bytes came back.
        const auto back = unhex(received.empty() ? "-" : received);
        if (!back) return fail("the bytes received are not hexadecimal");
        e.received = *back;
      }
      r.exchanges.push_back(std::move(e));
    }
  }
  // Rejects a recording that has no [exchanges] header; an empty exchanges section is accepted.
  if (part != Exchanges) return fail("the recording ends before its [exchanges]");
  return r;
}

// --- recording --------------------------------------------------------------------------

namespace {

class RecordingHidDevice final : public HidDevice {
 public:
  RecordingHidDevice(HidDevice* inner, RecordingHidBackend& log) : inner_(inner), log_(log) {}
  HidDevice* inner() const { return inner_; }

  int sendOutputReport(const uint8_t* data, size_t length) override {
    return logged(ExchangeKind::Output, data, length, inner_->sendOutputReport(data, length));
  }
  int sendFeatureReport(const uint8_t* data, size_t length) override {
    return logged(ExchangeKind::Feature, data, length, inner_->sendFeatureReport(data, length));
  }
  // `sent` is copied before the call, because the inner call overwrites `data` with the reply.
  // `received` keeps min(length, result) bytes, so a result of 0 or -1 keeps nothing.
  int getInputReport(uint8_t* data, size_t length) override {
    HidExchange e;
    e.kind = ExchangeKind::Input;
    e.sent.assign(data, data + length);
    const int result = inner_->getInputReport(data, length);
    e.result = result;
    if (result > 0) e.received.assign(data, data + std::min(length, static_cast<size_t>(result)));
    log_.add(std::move(e));
    return result;
  }
  // String queries are forwarded to the inner device without being logged.
  int getProductString(wchar_t* text, size_t maxChars) override { return inner_->getProductString(text, maxChars); }
  int getManufacturerString(wchar_t* text, size_t maxChars) override {
    return inner_->getManufacturerString(text, maxChars);
  }
  std::string lastError() const override { return inner_->lastError(); }

 private:
  // The caller has already performed the transfer while building its arguments; only the outcome
  // is logged here.
  int logged(ExchangeKind kind, const uint8_t* data, size_t length, int result) {
    HidExchange e;
    e.kind = kind;
    e.sent.assign(data, data + length);
    e.result = result;
    log_.add(std::move(e));
    return result;
  }

  HidDevice* inner_;
  RecordingHidBackend& log_;
};

}  // namespace

RecordingHidBackend::RecordingHidBackend(HidBackend& inner) : inner_(inner), startUs_(nowUs()) {}

HidDeviceNode* RecordingHidBackend::enumerate(uint16_t vendorId, uint16_t productId) {
  return inner_.enumerate(vendorId, productId);
}
void RecordingHidBackend::freeEnumeration(HidDeviceNode* list) { inner_.freeEnumeration(list); }

HidDevice* RecordingHidBackend::openPath(const char* path) {
  HidDevice* d = inner_.openPath(path);
  // The device returned belongs to this backend and must be closed through its close().
  return d ? new RecordingHidDevice(d, *this) : nullptr;
}

void RecordingHidBackend::close(HidDevice* device) {
  // The cast assumes the device came from this backend's openPath(); nullptr is ignored.
  auto* recorded = static_cast<RecordingHidDevice*>(device);
  if (!recorded) return;
  inner_.close(recorded->inner());
  delete recorded;
}

std::string RecordingHidBackend::lastError() const { return inner_.lastError(); }
std::string RecordingHidBackend::writerLockFile(const std::string& path) { return inner_.writerLockFile(path); }

void RecordingHidBackend::add(HidExchange exchange) {
  std::lock_guard lock(mutex_);
  // Overwrites any atUs set by the caller with the time since construction.
  exchange.atUs = nowUs() - startUs_;
  exchanges_.push_back(std::move(exchange));
}

std::vector<HidExchange> RecordingHidBackend::exchanges() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so a caller can read it while other threads keep
  // recording.
  return exchanges_;
}

}  // namespace tarvix::platform
