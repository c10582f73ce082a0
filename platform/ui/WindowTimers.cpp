/*
 * Maps caller ids to Qt timer ids in running_. SetTimer restarts an id with a precise Qt timer.
 * timerEvent finds the id whose Qt timer expired and passes it to fire(), which calls the observer
 * and then the handler.
 */
#include "platform/ui/WindowTimers.h"

#include <QTimerEvent>

namespace tarvix::platform {

WindowTimers::WindowTimers(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {}

WindowTimers::~WindowTimers() { KillAll(); }

void WindowTimers::SetTimer(int id, int milliseconds) {
  KillTimer(id);
  // Precise: the 100 ms level bars and the 500 ms one-shot should not drift by 5%.
  const int qtId = startTimer(milliseconds, Qt::PreciseTimer);
  // startTimer gives 0 when Qt cannot start the timer; the id then stays stopped.
  if (qtId != 0) running_[id] = Running{qtId, milliseconds};
}

void WindowTimers::KillTimer(int id) {
  auto it = running_.find(id);
  if (it == running_.end()) return;
  killTimer(it->second.qtId);
  running_.erase(it);
}

void WindowTimers::KillAll() {
  for (auto& [id, r] : running_) killTimer(r.qtId);
  running_.clear();
}

int WindowTimers::interval(int id) const {
  auto it = running_.find(id);
  return it == running_.end() ? -1 : it->second.period;
}

void WindowTimers::fire(int id) {
  if (observer_) observer_(id);
  if (handler_) handler_(id);
}

void WindowTimers::timerEvent(QTimerEvent* event) {
  for (auto& [id, r] : running_) {
    // The loop returns right after fire(), because the handler may change running_ under the
    // iteration.
    if (r.qtId == event->timerId()) {
      const int timerId = id;  // the handler may kill or restart it
      fire(timerId);
      return;
    }
  }
}

}  // namespace tarvix::platform
