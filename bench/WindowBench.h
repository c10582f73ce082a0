#pragma once
// What the benchmarks of the window program share: one application for the run, and waiting in
// its event loop as the program's own loop does.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

#include "platform/media/MediaRuntime.h"

namespace tarvix::bench {

inline QApplication& application() {
  static int argc = 1;
  static char name[] = "tarvix-bench";
  static char* argv[] = {name, nullptr};
  // Never destroyed: at exit Qt's thread storage goes before a static application would.
  static QApplication& app = *new QApplication(argc, argv);
  // As the program does before its main window exists.
  tarvix::media::ensureMediaRuntime();
  return app;
}

// Runs the event loop until `done` or `seconds` pass; false on time-out. Sleeps in the event
// loop between checks, as the program's own loop does: a busy loop here would be measured as the
// window's cost.
inline bool runUntil(const std::function<bool()>& done, double seconds) {
  QElapsedTimer t;
  t.start();
  QTimer wake;
  wake.start(10);
  while (!done()) {
    if (t.elapsed() > seconds * 1000) return false;
    QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace tarvix::bench
