#include "platform/usb/UsbParent.h"

#include <sys/stat.h>

#include <memory>

#include <libudev.h>

namespace tarvix::platform {
namespace {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::string portOf(udev_device* device) {
  if (!device) return {};
  // Not owned: the parent lives as long as the child.
  udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
  const char* name = usb ? udev_device_get_sysname(usb) : nullptr;
  return name ? name : "";
}

}  // namespace

std::string usbPortOfDeviceNode(const std::string& devnode) {
  struct stat st {};
  if (devnode.empty() || ::stat(devnode.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
  UdevPtr<udev> context(udev_new());
  if (!context) return {};
  UdevPtr<udev_device> device(udev_device_new_from_devnum(context.get(), 'c', st.st_rdev));
  return portOf(device.get());
}

std::string usbPortOfSysfsPath(const std::string& syspath) {
  if (syspath.empty()) return {};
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
