/*
 * Finds the USB device that a device node, a sysfs path or an ALSA card sits under, by asking
 * libudev for the nearest ancestor of subsystem usb and devtype usb_device and reading its sysfs
 * name. Each public function builds its own udev context and releases it, with the device, before
 * returning.
 */
#include "platform/usb/UsbParent.h"

#include <sys/stat.h>

#include <memory>

#include <libudev.h>

#include "platform/usb/UdevPtr.h"

namespace tarvix::platform {
namespace {

std::string portOf(udev_device* device) {
  if (!device) return {};
  // Not owned: the parent lives as long as the child.
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
  const char* name = usb ? udev_device_get_sysname(usb) : nullptr;
  // A USB device's sysname is its port path, such as 1-2.3; no USB ancestor gives an empty string.
  return name ? name : "";
}

// The device of a character device node, with the context it lives in.
struct NodeDevice {
  UdevPtr<udev> context;
  // Declared after context, so it is destroyed first, before the context it was made from.
  UdevPtr<udev_device> device;
};

NodeDevice deviceOfNode(const std::string& devnode) {
  NodeDevice found;
  struct stat st {};
  // Only character devices are looked up, by device number; a missing path or a regular file
  // leaves both members empty.
  if (devnode.empty() || ::stat(devnode.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return found;
  found.context.reset(udev_new());
  if (found.context)
    found.device.reset(udev_device_new_from_devnum(found.context.get(), 'c', st.st_rdev));
  return found;
}

}  // namespace

std::string usbPortOfDeviceNode(const std::string& devnode) {
  // The port path is copied into the returned string before the temporary NodeDevice releases the
  // udev device.
  return portOf(deviceOfNode(devnode).device.get());
}

bool usbStringsOfDeviceNode(const std::string& devnode, std::string& manufacturer,
                            std::string& product) {
  const NodeDevice node = deviceOfNode(devnode);
  if (!node.device) return false;
  // Not owned: the parent lives as long as the child.
  udev_device* usb =
      udev_device_get_parent_with_subsystem_devtype(node.device.get(), "usb", "usb_device");
  if (!usb) return false;
  const char* m = udev_device_get_sysattr_value(usb, "manufacturer");
  const char* p = udev_device_get_sysattr_value(usb, "product");
  manufacturer = m ? m : "";
  product = p ? p : "";
  return true;
}

std::string usbPortOfSysfsPath(const std::string& syspath) {
  if (syspath.empty()) return {};
  // "/devices/.../card1" becomes "/sys/devices/.../card1"; a path already under /sys/ is kept.
  const std::string full = syspath.rfind("/sys/", 0) == 0 ? syspath : "/sys" + syspath;
  UdevPtr<udev> context(udev_new());
  if (!context) return {};
  UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), full.c_str()));
  return portOf(device.get());
}

std::string usbPortOfSoundCard(int card) {
  if (card < 0) return {};
  UdevPtr<udev> context(udev_new());
  if (!context) return {};
  const std::string name = "card" + std::to_string(card);
  UdevPtr<udev_device> device(
      udev_device_new_from_subsystem_sysname(context.get(), "sound", name.c_str()));
  return portOf(device.get());
}

}  // namespace tarvix::platform
