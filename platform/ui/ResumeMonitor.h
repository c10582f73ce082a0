#pragma once
// Resume from sleep: systemd-logind's PrepareForSleep(false) on the system bus. Without a
// system bus the monitor logs one line and never reports a resume.

#include <QObject>

namespace tarvix::platform {

class ResumeMonitor : public QObject {
  Q_OBJECT
 public:
  explicit ResumeMonitor(QObject* parent = nullptr);
  bool watching() const { return watching_; }

 signals:
  void resumed();

 private slots:
  void onPrepareForSleep(bool sleeping);

 private:
  bool watching_ = false;
};

}  // namespace tarvix::platform
