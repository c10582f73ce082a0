#pragma once
// The device's writer lock for an action of the maintenance or options window: taken, or
// refused after a message box that says who has it ("device busy: ...").

#include <optional>
#include <string>

#include "platform/os/DeviceLock.h"

class QWidget;

namespace tarvix::app {

std::optional<os::DeviceLock> lockForWindowAction(QWidget* window, const std::string& deviceId,
                                                  const char* what);

}  // namespace tarvix::app
