#pragma once
// The machine's USB devices from libudev, presented as the device list the enumeration walks.
// A USB device with a Video-class interface is a "Camera" of the class "Cameras"; every other
// USB device gets a class that is not an imaging one. Instance identifiers have the form
// USB\VID_%04X&PID_%04X\<USB serial string, or the port path such as 1-2.3 without one>;
// a device whose serial string another attached device of its model also reports is named by
// its port path, so that no two devices share an identifier.

#include <string>
#include <vector>

#include "platform/usb/DeviceList.h"

namespace tarvix::platform {

// What sysfs says about one USB device (devtype usb_device), before any rule is applied.
struct UsbDeviceRecord {
  std::string syspath;     // /sys/devices/.../usb1/1-2/1-2.3
  std::string portPath;    // the sysfs name: 1-2.3 (usb1 for a root hub)
  std::string idVendor;    // four hexadecimal digits as sysfs writes them (lower case)
  std::string idProduct;
  std::string serial;      // empty when the device has no serial string
  std::string deviceClass;  // bDeviceClass, two hexadecimal digits
  std::vector<std::string> interfaceClasses;  // bInterfaceClass of each interface
};

// Turns the records into list entries, in sysfs path order. Pure: no I/O.
std::vector<DeviceListEntry> buildDeviceList(std::vector<UsbDeviceRecord> records);

// True when the device at syspath `a` comes before the one at `b`. The order is that of
// their subtrees, which is the order hidapi's hidraw backend lists their HID interfaces:
// 1-2.1 comes before 1-2 because 1-2.1/... sorts before 1-2/1-2:1.0/...
bool sysfsOrderLess(const std::string& a, const std::string& b);

// The real source. Each call takes a fresh snapshot; safe to call from any one thread at a
// time (it holds no state between calls).
class UdevDeviceList final : public DeviceListSource {
 public:
  bool listDevices(std::vector<DeviceListEntry>& out) override;

  // The raw records of the current snapshot; false when libudev cannot be used.
  static bool readUsbDevices(std::vector<UsbDeviceRecord>& out);
};

}  // namespace tarvix::platform
