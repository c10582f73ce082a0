/*
 * Finds the file that carries a device's writer lock, then takes or moves the lock on it. An
 * instance identifier is resolved through capture-device enumeration to an ordinal and a USB port,
 * then to the device's HID interface node, whose lock file comes from the HID backend. An open
 * connection skips this lookup and uses its transport's first node.
 */
#include "maintenance/DeviceWriteLock.h"

#include <cstring>
#include <vector>

#include "control/DeviceEnumeration.h"
#include "control/MyUVCControl.h"
#include "link/HidTransport.h"
#include "platform/usb/DeviceList.h"
#include "platform/usb/HidBackend.h"

namespace tarvix::maint {

std::string devicePortPath(const std::string& instanceId) {
  std::vector<platform::DeviceListEntry> entries;
  if (!platform::deviceListSource().listDevices(entries)) return {};
  // Entries whose identifier could not be read are skipped, and the first match wins.
  for (const auto& e : entries)
    if (e.instanceIdReadable && e.instanceId == instanceId) return e.usbPort;
  return {};
}

std::string deviceAtPort(const std::string& portPath) {
  // Without this check, an empty port would match every listed entry whose port is unknown.
  if (portPath.empty()) return {};
  std::vector<platform::DeviceListEntry> entries;
  if (!platform::deviceListSource().listDevices(entries)) return {};
  for (const auto& e : entries)
    if (e.instanceIdReadable && e.usbPort == portPath) return e.instanceId;
  return {};
}

std::string deviceLockFile(const std::string& instanceId, std::string& why) {
  // The same interface the connection binds: by the device's USB port, else its ordinal.
  const DeviceIdentifier id = DeviceIdentifier::parse(instanceId);
  const int32_t vid = id.vendorId, pid = id.productId;
  std::vector<DeviceInfo> devices;
  std::vector<std::string> ports;
  EnumerateCaptureDevices(devices, &ports);
  const int ordinal = DeviceOrdinal(devices, instanceId.c_str(), vid, pid);
  if (ordinal < 0) {
    why = "cannot take the writer lock: no device " + instanceId + " is attached";
    return {};
  }
  std::string port;
  // Ports are indexed alongside devices. When there are duplicates, the last matching entry's port
  // is kept; an empty port makes Find fall back to the ordinal.
  for (size_t i = 0; i < devices.size(); ++i)
    if (std::strcmp(devices[i].instanceId, instanceId.c_str()) == 0) port = ports[i];
  link::HidInterface hid;
  if (!link::HidTransport::Find(vid, pid, ordinal, port, hid)) {
    why = "cannot take the writer lock: the device has no HID interface";
    return {};
  }
  std::string file = platform::hidBackend().writerLockFile(hid.path);
  if (file.empty()) why = "cannot take the writer lock on " + hid.path;
  return file;
}

std::optional<os::DeviceLock> lockDeviceForWriting(const std::string& instanceId,
                                                   const std::string& what,
                                                   std::string& busyMessage) {
  // busyMessage also receives the reason when no lock file is found, so callers read one message
  // for either kind of failure.
  const std::string file = deviceLockFile(instanceId, busyMessage);
  if (file.empty()) return std::nullopt;
  return os::tryLockDevice(file, what, busyMessage);
}

std::optional<os::DeviceLock> lockConnectionForWriting(MyUVCControl& connection,
                                                       const std::string& what,
                                                       std::string& busyMessage) {
  // The node is read from the connection, not re-enumerated, so no identifier lookup is involved.
  const std::string node = connection.Transport().PathAt(0);
  if (node.empty()) {
    busyMessage = "cannot take the writer lock: the device has no HID interface";
    return std::nullopt;
  }
  const std::string file = platform::hidBackend().writerLockFile(node);
  if (file.empty()) {
    busyMessage = "cannot take the writer lock on " + node;
    return std::nullopt;
  }
  return os::tryLockDevice(file, what, busyMessage);
}

bool keepDeviceLocked(os::DeviceLock& lock, const std::string& instanceId,
                      std::string& busyMessage) {
  const std::string file = deviceLockFile(instanceId, busyMessage);
  // The lock is left untouched when the new file cannot be found.
  return !file.empty() && lock.moveTo(file, busyMessage);
}

}  // namespace tarvix::maint
