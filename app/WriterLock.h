#pragma once
// The device's writer lock for an action of the maintenance or options window, held on the
// interface node the window's connection writes through: taken, or refused after a message
// box that says who has it ("device busy: ...").

#include <optional>
#include <string>

#include "platform/os/DeviceLock.h"

class MyUVCControl;
class QWidget;

namespace tarvix::app {

std::optional<os::DeviceLock> lockForWindowAction(QWidget* window, MyUVCControl& connection,
                                                  const char* what);

}  // namespace tarvix::app
