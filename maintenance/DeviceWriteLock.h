#pragma once
// The per-device writer lock (platform/os/DeviceLock) for a device known by its instance
// identifier, as the windows and tarvixctl know it: the lock is named after the USB port the
// device is plugged into, which stays the same across the resets and identity changes of an
// update. Any thread.

#include <optional>
#include <string>

#include "platform/os/DeviceLock.h"

namespace tarvix::maint {

// The USB port (1-2.3) of the listed device `instanceId`; empty when it is not listed.
std::string devicePortPath(const std::string& instanceId);
// The listed device at `portPath`; empty when there is none.
std::string deviceAtPort(const std::string& portPath);

// Takes the writer lock of the device `instanceId` before anything touches it; `what` names
// the operation ("a firmware update"). nullopt and `busyMessage` when another writer has it:
// "device busy: a firmware update is running (pid 1234)".
std::optional<os::DeviceLock> lockDeviceForWriting(const std::string& instanceId,
                                                   const std::string& what,
                                                   std::string& busyMessage);

}  // namespace tarvix::maint
