/*
 * Subscribes to logind's PrepareForSleep on the system bus and turns its false value, sent on
 * waking, into resumed(); watching() tells whether the subscription was made.
 */
#include "platform/ui/ResumeMonitor.h"

#include <QDBusConnection>

#include "common/log.h"

namespace tarvix::platform {

ResumeMonitor::ResumeMonitor(QObject* parent) : QObject(parent) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    log_message("No system bus: the program will not restart after the computer resumes");
    return;
  }
  watching_ = bus.connect("org.freedesktop.login1", "/org/freedesktop/login1",
                          "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                          SLOT(onPrepareForSleep(bool)));
  if (!watching_)
    log_message("Cannot watch logind's sleep signal: the program will not restart after the computer resumes");
}

void ResumeMonitor::onPrepareForSleep(bool sleeping) {
  // true arrives before sleep and is ignored.
  if (!sleeping) emit resumed();
}

}  // namespace tarvix::platform
