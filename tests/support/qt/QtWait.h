#pragma once
// Waiting in a window test: Qt's events keep being delivered (timers, queued calls, the
// device's hot-plug notifier) while the condition is polled.

#include <QApplication>
#include <QElapsedTimer>
#include <functional>

namespace tarvix::test {

inline bool waitUntil(const std::function<bool()>& condition, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace tarvix::test
