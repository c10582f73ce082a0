#pragma once
// The writer lock (platform/os/DeviceLock) of a device known by its instance identifier, as the
// windows and tarvixctl know it: held on the node of the device's own HID interface, the one
// every writer opens. Any thread.

#include <optional>
#include <string>

#include "platform/os/DeviceLock.h"

class MyUVCControl;

namespace tarvix::maint {

// The USB port (1-2.3) of the listed device `instanceId`; empty when it is not listed.
std::string devicePortPath(const std::string& instanceId);
// The listed device at `portPath`; empty when there is none.
std::string deviceAtPort(const std::string& portPath);

// What the writer lock of device `instanceId` is held on; empty with `why` when the device is
// not attached or has no HID interface.
std::string deviceLockFile(const std::string& instanceId, std::string& why);

// Takes the writer lock of the device `instanceId` before anything touches it; `what` names
// the operation ("a firmware update"). nullopt and `busyMessage` when another writer has it:
// "device busy: a firmware update is running (pid 1234, since 10:32:05)", or when the device
// cannot be locked (gone, no HID interface, no access).
std::optional<os::DeviceLock> lockDeviceForWriting(const std::string& instanceId,
                                                   const std::string& what,
                                                   std::string& busyMessage);

// The same for the device an open connection is bound to: held on the very interface node
// the connection writes through, which stays right when the device's identifier changes.
std::optional<os::DeviceLock> lockConnectionForWriting(MyUVCControl& connection,
                                                       const std::string& what,
                                                       std::string& busyMessage);

// After a reset the device `instanceId` (its identifier now) is back under a new node: the
// lock moves there. False with `busyMessage` when it cannot; the lock is then kept as it was.
bool keepDeviceLocked(os::DeviceLock& lock, const std::string& instanceId,
                      std::string& busyMessage);

}  // namespace tarvix::maint
