#include "platform/usb/UdevDeviceList.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>

#include <libudev.h>

#include "common/text.h"
#include "platform/usb/UdevPtr.h"

namespace tarvix::platform {
namespace {

constexpr char kVideoInterfaceClass[] = "0e";
constexpr char kHidInterfaceClass[] = "03";
constexpr char kAudioInterfaceClass[] = "01";
constexpr char kHubDeviceClass[] = "09";

std::string attribute(udev_device* device, const char* name) {
  const char* value = udev_device_get_sysattr_value(device, name);
  if (!value) return {};
  std::string text(value);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// -1 unless the text is one to four hexadecimal digits (as strtol reads them: a leading space,
// sign or "0x" passes too; sysfs writes none of these).
long parseUsbId(const std::string& text) {
  if (text.empty() || text.size() > 4) return -1;
  const std::string_view digits(text.c_str());
  size_t used = 0;
  const long value = static_cast<long>(parseHexLoose(digits, &used));
  return used == digits.size() ? value : -1;
}

// The identifier is parsed and compared as text further up; a backslash or a control
// character from a device's serial string must not become part of its structure. A non-ASCII
// character becomes one '_' (not one per UTF-8 byte), so that the longest serial a device can
// report keeps the identifier under the enumeration's 200-character limit.
std::string identifierSafe(const std::string& serial) {
  std::string out;
  for (char c : serial) {
    auto u = static_cast<unsigned char>(c);
    if ((u & 0xC0) == 0x80) continue;  // the rest of a multi-byte character
    out += u < 0x21 || u > 0x7E || c == '\\' ? '_' : c;
  }
  return out;
}

bool hasInterfaceClass(const UsbDeviceRecord& record, const char* cls) {
  return std::find(record.interfaceClasses.begin(), record.interfaceClasses.end(), cls) !=
         record.interfaceClasses.end();
}

void classify(const UsbDeviceRecord& record, DeviceListEntry& entry) {
  if (hasInterfaceClass(record, kVideoInterfaceClass)) {
    entry.className = "Camera";
    entry.classDescription = "Cameras";
  } else if (record.deviceClass == kHubDeviceClass) {
    entry.className = "USB";
    entry.classDescription = "Universal Serial Bus controllers";
  } else if (!record.interfaceClasses.empty() &&
             std::all_of(record.interfaceClasses.begin(), record.interfaceClasses.end(),
                         [](const std::string& c) { return c == kHidInterfaceClass; })) {
    entry.className = "HIDClass";
    entry.classDescription = "Human Interface Devices";
  } else if (hasInterfaceClass(record, kAudioInterfaceClass)) {
    entry.className = "MEDIA";
    entry.classDescription = "Sound, video and game controllers";
  } else {
    entry.className = "USB";
    entry.classDescription = "Universal Serial Bus devices";
  }
}

}  // namespace

bool sysfsOrderLess(const std::string& a, const std::string& b) {
  return a + '/' < b + '/';
}

std::vector<DeviceListEntry> buildDeviceList(std::vector<UsbDeviceRecord> records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const UsbDeviceRecord& a, const UsbDeviceRecord& b) {
                     return sysfsOrderLess(a.syspath, b.syspath);
                   });
  std::vector<DeviceListEntry> out;
  out.reserve(records.size());
  std::vector<bool> bySerial;
  for (const UsbDeviceRecord& record : records) {
    DeviceListEntry entry;
    classify(record, entry);
    entry.usbPort = record.portPath;
    long vid = parseUsbId(record.idVendor);
    long pid = parseUsbId(record.idProduct);
    const bool serial = !record.serial.empty();
    if (vid < 0 || pid < 0 || (!serial && record.portPath.empty())) {
      entry.instanceIdReadable = false;
    } else {
      entry.instanceId = "USB\\VID_" + hexText(static_cast<uint64_t>(vid), 4) + "&PID_" +
                         hexText(static_cast<uint64_t>(pid), 4) + "\\";
      entry.instanceId += serial ? identifierSafe(record.serial) : record.portPath;
    }
    bySerial.push_back(serial && entry.instanceIdReadable);
    out.push_back(std::move(entry));
  }

  // One identifier names one physical device: cheap devices share a serial string, and a user
  // can give a device any serial. Every device whose identifier another one also has is named
  // by its port path instead, which no two attached devices share. Repeated, since a serial
  // may spell another device's port path.
  for (bool changed = true; changed;) {
    changed = false;
    std::map<std::string, int> uses;
    for (const DeviceListEntry& e : out)
      if (e.instanceIdReadable) ++uses[e.instanceId];
    for (size_t i = 0; i < out.size(); ++i) {
      DeviceListEntry& e = out[i];
      if (!bySerial[i] || uses[e.instanceId] < 2 || e.usbPort.empty()) continue;
      e.instanceId = e.instanceId.substr(0, e.instanceId.rfind('\\') + 1) + e.usbPort;
      bySerial[i] = false;
      changed = true;
    }
  }
  return out;
}

bool UdevDeviceList::readUsbDevices(std::vector<UsbDeviceRecord>& out) {
  UdevPtr<udev> context(udev_new());
  if (!context) return false;
  UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
  if (!enumerate) return false;
  if (udev_enumerate_add_match_subsystem(enumerate.get(), "usb") < 0) return false;
  if (udev_enumerate_scan_devices(enumerate.get()) < 0) return false;

  // Interfaces are children of their device in sysfs; gather them by the parent's syspath.
  std::map<std::string, size_t> indexBySyspath;
  std::vector<std::pair<std::string, std::string>> interfaces;  // parent syspath, class
  udev_list_entry* item = nullptr;
  udev_list_entry_foreach(item, udev_enumerate_get_list_entry(enumerate.get())) {
    const char* syspath = udev_list_entry_get_name(item);
    UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), syspath));
    if (!device) continue;  // gone since the scan
    const char* devtype = udev_device_get_devtype(device.get());
    if (!devtype) continue;
    if (std::string_view(devtype) == "usb_device") {
      UsbDeviceRecord record;
      record.syspath = syspath;
      if (const char* name = udev_device_get_sysname(device.get())) record.portPath = name;
      record.idVendor = attribute(device.get(), "idVendor");
      record.idProduct = attribute(device.get(), "idProduct");
      record.serial = attribute(device.get(), "serial");
      record.deviceClass = attribute(device.get(), "bDeviceClass");
      indexBySyspath[record.syspath] = out.size();
      out.push_back(std::move(record));
    } else if (std::string_view(devtype) == "usb_interface") {
      // Not owned: the parent lives as long as the child.
      udev_device* parent =
          udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device");
      if (!parent) continue;
      interfaces.emplace_back(udev_device_get_syspath(parent),
                              attribute(device.get(), "bInterfaceClass"));
    }
  }
  for (auto& [parent, cls] : interfaces) {
    auto found = indexBySyspath.find(parent);
    if (found != indexBySyspath.end()) out[found->second].interfaceClasses.push_back(cls);
  }
  return true;
}

bool UdevDeviceList::listDevices(std::vector<DeviceListEntry>& out) {
  std::vector<UsbDeviceRecord> records;
  if (!readUsbDevices(records)) return false;
  std::vector<DeviceListEntry> entries = buildDeviceList(std::move(records));
  out.insert(out.end(), std::make_move_iterator(entries.begin()),
             std::make_move_iterator(entries.end()));
  return true;
}

}  // namespace tarvix::platform
