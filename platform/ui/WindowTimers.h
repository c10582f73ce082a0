#pragma once
// Window timers by id: each id has one period; setting an id again restarts it; killing an id
// that does not run does nothing. Expiries are delivered on the UI thread to the handler, one
// at a time. Tests deliver an id at once with fire().

#include <QObject>
#include <functional>
#include <map>

namespace tarvix::platform {

class WindowTimers : public QObject {
  Q_OBJECT
 public:
  using Handler = std::function<void(int id)>;
  explicit WindowTimers(Handler handler, QObject* parent = nullptr);
  ~WindowTimers() override;

  void SetTimer(int id, int milliseconds);
  void KillTimer(int id);
  void KillAll();
  bool isActive(int id) const { return running_.count(id) != 0; }
  int interval(int id) const;  // -1 when not running

  // Delivers `id` now, as an expiry would (whether or not it runs).
  void fire(int id);

  // Sees every delivery before the handler (benchmarks time the UI thread with it).
  void setObserver(Handler observer) { observer_ = std::move(observer); }

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  struct Running {
    int qtId;
    int period;
  };
  Handler handler_;
  Handler observer_;
  std::map<int, Running> running_;
};

}  // namespace tarvix::platform
