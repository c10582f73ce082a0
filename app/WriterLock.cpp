/*
 * Takes the connection's writer lock for `what`. When the lock is refused, it shows the busy text
 * in a message box titled like the window and returns the empty optional.
 */
#include "app/WriterLock.h"

#include <QWidget>

#include "maintenance/DeviceWriteLock.h"
#include "platform/ui/UserDialogs.h"

namespace tarvix::app {

std::optional<os::DeviceLock> lockForWindowAction(QWidget* window, MyUVCControl& connection,
                                                  const char* what) {
  std::string busy;
  auto lock = maint::lockConnectionForWriting(connection, what, busy);
  if (!lock)
    platform::userDialogs().message(window, QString::fromStdString(busy), window->windowTitle());
  return lock;
}

}  // namespace tarvix::app
