#pragma once
// SIGTERM, SIGHUP and SIGINT turned into a Qt signal on the user-interface thread, so that the
// window decides when to end: at once, or once the flash it is writing is safe. The handler
// only writes the signal's number into a pipe; the rest runs from the event loop. One object
// per process; while it lives, those signals no longer end the process by themselves.

#include <signal.h>

#include <QObject>
#include <initializer_list>

class QSocketNotifier;

namespace tarvix::platform {

class QuitSignals : public QObject {
  Q_OBJECT
 public:
  explicit QuitSignals(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
  ~QuitSignals() override;  // puts the earlier handlers back
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // False when the pipe or a handler could not be set up (the signals then act as before).
  bool active() const { return notifier_ != nullptr; }

 signals:
  void received(int signal);

 private:
  void drain();

  QSocketNotifier* notifier_ = nullptr;
  int signals_[8] = {};
  int count_ = 0;
  struct ::sigaction previous_[8] = {};
};

}  // namespace tarvix::platform
