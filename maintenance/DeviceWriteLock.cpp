#include "maintenance/DeviceWriteLock.h"

#include <vector>

#include "platform/usb/DeviceList.h"

namespace tarvix::maint {

std::string devicePortPath(const std::string& instanceId) {
  std::vector<platform::DeviceListEntry> entries;
  if (!platform::deviceListSource().listDevices(entries)) return {};
  for (const auto& e : entries)
    if (e.instanceIdReadable && e.instanceId == instanceId) return e.usbPort;
  return {};
}

std::string deviceAtPort(const std::string& portPath) {
  if (portPath.empty()) return {};
  std::vector<platform::DeviceListEntry> entries;
  if (!platform::deviceListSource().listDevices(entries)) return {};
  for (const auto& e : entries)
    if (e.instanceIdReadable && e.usbPort == portPath) return e.instanceId;
  return {};
}

std::optional<os::DeviceLock> lockDeviceForWriting(const std::string& instanceId,
                                                   const std::string& what,
                                                   std::string& busyMessage) {
  // Without a port the identifier names the device as well as anything can.
  std::string key = devicePortPath(instanceId);
  if (key.empty()) key = instanceId;
  return os::tryLockDevice(key, what, busyMessage);
}

}  // namespace tarvix::maint
