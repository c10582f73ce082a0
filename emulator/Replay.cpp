/*
 * Turns a recording's text description of devices into both the USB device list and the HID
 * interfaces the platform layer asks for, then answers HID requests from the recording's
 * exchanges. The constructor parses the description into blocks and makes one device record per
 * usb_device block. It makes one Interface per hidraw node that has hid and usb_device ancestors,
 * and sorts the interfaces by USB port. install registers the object as HID backend, as
 * device-list source and as a hot-plug factory whose source reports nothing; uninstall, also run
 * by the destructor, clears them. Devices from openPath forward every report to answer, which
 * shares the search position next_ under a mutex.
 */
#include "emulator/Replay.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "common/UniqueFd.h"
#include "common/text.h"
#include "platform/usb/HotplugMonitor.h"
#include "platform/usb/UdevDeviceList.h"

namespace tarvix::emu {
namespace {

// One device of the description: its path, node and what it says of itself.
struct Block {
  std::string path;  // /devices/...
  std::string node;  // hidraw0
  // properties hold the E lines and attributes hold the A lines.
  std::map<std::string, std::string> properties, attributes;
};

// Each line is a letter, a colon and a space followed by its content; a P line starts a new block
// with its path. N, E and A lines before any P line are dropped, and E or A lines without '=' are
// skipped. A repeated key keeps its last value, e.g. "E: DEVTYPE=usb_device" sets
// properties["DEVTYPE"].
std::vector<Block> blocks(const std::string& description) {
  std::vector<Block> out;
  std::istringstream in(description);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 3 || line[1] != ':' || line[2] != ' ') continue;
    const std::string rest = line.substr(3);
    if (line[0] == 'P') {
      out.push_back({rest, {}, {}, {}});
      continue;
    }
    if (out.empty()) continue;
    const size_t eq = rest.find('=');
    if (line[0] == 'N') out.back().node = rest.substr(0, rest.find('='));
    else if (eq == std::string::npos) continue;
    else if (line[0] == 'E') out.back().properties[rest.substr(0, eq)] = rest.substr(eq + 1);
    else if (line[0] == 'A') out.back().attributes[rest.substr(0, eq)] = rest.substr(eq + 1);
  }
  return out;
}

// Example: parentOf("/devices/usb1/1-2") gives "/devices/usb1" and baseName gives "1-2";
// parentOf("/devices") gives "", which ends the walk in above.
std::string parentOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The nearest block above `path` (or at it) that `match` accepts.
const Block* above(const std::vector<Block>& all, std::string path, bool (*match)(const Block&)) {
  // Checks the path itself first, then each parent in turn, so the nearest hid, interface and
  // device ancestors of one hidraw node are found separately.
  for (; !path.empty(); path = parentOf(path))
    for (const Block& b : all)
      if (b.path == path && match(b)) return &b;
  return nullptr;
}

bool isUsbDevice(const Block& b) {
  const auto t = b.properties.find("DEVTYPE");
  return t != b.properties.end() && t->second == "usb_device";
}
bool isUsbInterface(const Block& b) {
  const auto t = b.properties.find("DEVTYPE");
  return t != b.properties.end() && t->second == "usb_interface";
}
bool isHid(const Block& b) {
  const auto s = b.properties.find("SUBSYSTEM");
  return s != b.properties.end() && s->second == "hid";
}

// A missing key reads as an empty string.
std::string value(const std::map<std::string, std::string>& m, const char* key) {
  const auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// A handle on one interface: reports go to the shared Replay::answer, and the strings come from
// this interface's copy of the USB device's manufacturer and product.
class ReplayHidDevice final : public platform::HidDevice {
 public:
  ReplayHidDevice(Replay& replay, const Replay::Interface& i) : replay_(replay), interface_(i) {}
  int sendOutputReport(const uint8_t* data, size_t length) override {
    return replay_.answer(platform::ExchangeKind::Output, data, length, nullptr);
  }
  int sendFeatureReport(const uint8_t* data, size_t length) override {
    return replay_.answer(platform::ExchangeKind::Feature, data, length, nullptr);
  }
  int getInputReport(uint8_t* data, size_t length) override {
    // Only input reports pass their buffer as replyTo, so only they receive recorded bytes.
    return replay_.answer(platform::ExchangeKind::Input, data, length, data);
  }
  int getProductString(wchar_t* text, size_t maxChars) override {
    copyWide(text, maxChars, fromUtf8(interface_.product));
    return 0;
  }
  int getManufacturerString(wchar_t* text, size_t maxChars) override {
    copyWide(text, maxChars, fromUtf8(interface_.manufacturer));
    return 0;
  }

 private:
  Replay& replay_;
  Replay::Interface interface_;
};

}  // namespace

Replay::Replay(platform::HidRecording recording) : recording_(std::move(recording)) {
  const std::vector<Block> all = blocks(recording_.description);
  std::vector<platform::UsbDeviceRecord> records;
  for (const Block& b : all) {
    if (!isUsbDevice(b)) continue;
    platform::UsbDeviceRecord r;
    // Description paths are relative to /sys. The port name is the last path component, e.g.
    // "1-2".
    r.syspath = "/sys" + b.path;
    r.portPath = baseName(b.path);
    r.idVendor = value(b.attributes, "idVendor");
    r.idProduct = value(b.attributes, "idProduct");
    r.serial = value(b.attributes, "serial");
    r.deviceClass = value(b.attributes, "bDeviceClass");
    // The interface classes come from the usb_interface blocks directly under this device, in
    // description order.
    for (const Block& i : all)
      if (isUsbInterface(i) && parentOf(i.path) == b.path)
        r.interfaceClasses.push_back(value(i.attributes, "bInterfaceClass"));
    records.push_back(std::move(r));
  }
  devices_ = platform::buildDeviceList(std::move(records));

  for (const Block& b : all) {
    // A hidraw block without a node name, or without both an hid and a usb_device ancestor, is
    // skipped; a missing interface ancestor only leaves interfaceNumber at -1.
    if (value(b.properties, "SUBSYSTEM") != "hidraw" || b.node.empty()) continue;
    const Block* hid = above(all, b.path, isHid);
    const Block* usb = above(all, b.path, isUsbDevice);
    const Block* intf = above(all, b.path, isUsbInterface);
    if (!hid || !usb) continue;
    Interface i;
    // HID_ID is bus:vendor:product, each in hexadecimal.
    const std::string id = value(hid->properties, "HID_ID");
    // a is the first colon and z the last. For "0003:00002E4C:00000151", the text between them is
    // the vendor and the text after z the product, each cut to 16 bits. An id with fewer than two
    // colons is skipped.
    const size_t a = id.find(':'), z = id.rfind(':');
    if (a == std::string::npos || z == a) continue;
    i.node.path = "/dev/" + b.node;
    i.node.vendorId = static_cast<uint16_t>(parseHexLoose(id.substr(a + 1, z - a - 1)));
    i.node.productId = static_cast<uint16_t>(parseHexLoose(id.substr(z + 1)));
    i.manufacturer = value(usb->attributes, "manufacturer");
    i.product = value(usb->attributes, "product");
    i.node.manufacturer = fromUtf8(i.manufacturer);
    i.node.product = fromUtf8(i.product);
    i.node.serialNumber = fromUtf8(value(usb->attributes, "serial"));
    i.node.interfaceNumber = intf ? static_cast<int>(parseHexLoose(value(intf->attributes, "bInterfaceNumber"))) : -1;
    i.node.usbPort = baseName(usb->path);
    interfaces_.push_back(std::move(i));
  }
  // stable_sort keeps description order among interfaces that share a port.
  std::stable_sort(interfaces_.begin(), interfaces_.end(), [](const Interface& x, const Interface& y) {
    return platform::sysfsOrderLess(x.node.usbPort, y.node.usbPort);
  });

  char dir[] = "/tmp/tarvix-replay-XXXXXX";
  // If mkdtemp fails, lockFile_ stays empty: writerLockFile then returns an empty string and the
  // destructor removes nothing.
  if (::mkdtemp(dir)) lockFile_ = std::string(dir) + "/writer.lock";
}

Replay::~Replay() {
  uninstall();
  // The lock file goes first, because rmdir only removes an empty directory.
  if (lockFile_.empty()) return;
  ::unlink(lockFile_.c_str());
  ::rmdir(lockFile_.substr(0, lockFile_.rfind('/')).c_str());
}

void Replay::install() {
  platform::setHidBackend(this);
  platform::setDeviceListSource(this);
  // A recording neither gains nor loses devices.
  struct Still final : platform::HotplugSource {
    // No descriptor to poll and never any events.
    int fd() const override { return -1; }
    void readEvents(std::vector<platform::HotplugEvent>&) override {}
  };
  platform::setHotplugSourceFactory([] { return std::make_unique<Still>(); });
  installed_ = true;
}

void Replay::uninstall() {
  if (!installed_) return;
  platform::setHidBackend(nullptr);
  platform::setDeviceListSource(nullptr);
  platform::setHotplugSourceFactory({});
  installed_ = false;
}

bool Replay::listDevices(std::vector<platform::DeviceListEntry>& out) {
  // Appends, so entries already in out are kept.
  out.insert(out.end(), devices_.begin(), devices_.end());
  return true;
}

platform::HidDeviceNode* Replay::enumerate(uint16_t vendorId, uint16_t productId) {
  platform::HidDeviceNode* head = nullptr;
  // tail always points at the last next pointer, so matches are appended in interfaces_ order. A
  // vendorId or productId of 0 matches any value.
  platform::HidDeviceNode** tail = &head;
  for (const Interface& i : interfaces_) {
    if ((vendorId && i.node.vendorId != vendorId) || (productId && i.node.productId != productId)) continue;
    auto* n = new platform::HidDeviceNode(i.node);
    n->next = nullptr;
    *tail = n;
    tail = &n->next;
  }
  return head;
}

platform::HidDevice* Replay::openPath(const char* path) {
  for (const Interface& i : interfaces_)
    if (path && i.node.path == path) return new ReplayHidDevice(*this, i);
  return nullptr;
}

void Replay::close(platform::HidDevice* device) { delete device; }

std::string Replay::lastError() const { return "the recording has no such HID interface"; }

// The argument is ignored: every path shares the one lock file in the temporary directory.
std::string Replay::writerLockFile(const std::string&) { return lockFile_; }

int Replay::answer(platform::ExchangeKind kind, const uint8_t* sent, size_t length, uint8_t* replyTo) {
  // Every device opened from this object shares next_, so the lookup and its update happen under
  // the mutex.
  std::lock_guard lock(mutex_);
  const auto& all = recording_.exchanges;
  // An input request is its report id: the rest of the buffer is whatever the caller left.
  auto same = [&](const platform::HidExchange& e) {
    if (e.kind != kind || e.sent.size() != length) return false;
    if (kind == platform::ExchangeKind::Input) return length > 0 && e.sent[0] == sent[0];
    return std::equal(e.sent.begin(), e.sent.end(), sent);
  };
  // Next in the recorded order; else wherever the same request was made.
  auto found = std::find_if(all.begin() + static_cast<long>(std::min(next_, all.size())), all.end(), same);
  if (found == all.end()) found = std::find_if(all.begin(), all.end(), same);
  if (found == all.end()) return -1;
  next_ = static_cast<size_t>(found - all.begin()) + 1;
  // Bytes are copied only for a positive result, at most the shorter of length and the recorded
  // reply. The recorded result is returned even when fewer bytes were received.
  if (replyTo && found->result > 0)
    std::memcpy(replyTo, found->received.data(), std::min(length, found->received.size()));
  return found->result;
}

}  // namespace tarvix::emu
