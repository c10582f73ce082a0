#pragma once
// The maintenance window: firmware update with its progress bar, EDID writes for the HDMI, VGA
// and DVI inputs, the EDID read-out and the raw I2C tool, on a connection of its own for the
// device the main window hands over. Ctrl+D opens the options window. A firmware update runs
// on a thread of its own; this window starts it and its timer watches the update's progress,
// phase and end.

#include <QDialog>
#include <QImage>
#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/widgets/DialogFontScaler.h"
#include "maintenance/FirmwareUpdate.h"
#include "platform/os/DeviceLock.h"

class MyUVCControl;
class QLineEdit;

namespace tarvix::platform {
class WindowTimers;
}

namespace tarvix::app {

class CTextProgressCtrl;
class CReadOnlyEdit;
class MyAdvancedOptionsDlg;

enum AdvancedControlId : int {
  IDC_I2C_DEVICE = 1012,
  IDC_I2C_REGISTER = 1016,
  IDC_I2C_COUNT = 1018,
  IDC_I2C_READ_DATA = 1023,
  IDC_I2C_WRITE_DATA = 1025,
  IDC_IMAGE_PATH = 1033,
  IDC_EDID_PATH_HDMI = 1035,  // VGA 1036, DVI 1037
  IDC_OUTPUT = 1042,
  IDC_PROGRESS = 1043,
  IDC_ADV_MINIMISE = 1046,
  IDC_BACK = 1047,
  IDC_I2C_WRITE = 1050,
  IDC_I2C_READ = 1051,
  IDC_BROWSE_IMAGE = 1052,  // HDMI 1053, VGA 1054, DVI 1055
  IDC_READ_EDID = 1056,
  IDC_START_UPDATE = 1057,
  IDC_WRITE_EDID_HDMI = 1058,  // VGA 1059, DVI 1060
  IDC_EDID_SOURCE_HDMI = 1074,  // VGA 1075, DVI 1076
};

class CMyAdvancedDlg : public QDialog {
  Q_OBJECT
 public:
  // `onBack` runs when the user goes back: the main window discovers again.
  explicit CMyAdvancedDlg(QWidget* owner, std::function<void()> onBack = {});
  ~CMyAdvancedDlg() override;

  // The device to open at the next showing; an empty id keeps the previous one.
  void setDeviceId(const std::string& id) {
    if (!id.empty()) deviceId_ = id;
  }
  const std::string& deviceId() const { return deviceId_; }
  void PrepareToShow();

  void OnTimer(int id);
  void OnCommand(int id);
  void OnHotKey();  // Ctrl+D

  MyUVCControl* connection() const { return device_; }
  // An update runs (from its start until the window has seen its end).
  bool busy() const;
  platform::WindowTimers& timers() { return *timers_; }
  MyAdvancedOptionsDlg& options() { return *options_; }
  CTextProgressCtrl& progressBar() const;
  QWidget* control(int id) const;
  QString fieldText(int id) const;
  void setFieldText(int id, const QString& text);
  // The output area: the line naming the card, then `text`.
  void showOutput(const QString& text);
  // How long the window waits for the card to come back after an update, and how often it
  // looks (30 s and 500 ms; tests shorten them). Past the wait it goes on looking.
  void setDeviceReturnWait(std::chrono::milliseconds timeout, std::chrono::milliseconds every) {
    deviceReturnMs_ = timeout.count();
    reopenEveryMs_ = every.count();
  }
  // Where the last EDID backup went; empty when none was made.
  const QString& lastEdidBackup() const { return lastBackup_; }

  // The folder EDID backups are written to: $XDG_STATE_HOME/tarvix/edid-backup.
  static QString edidBackupFolder();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void setUpLook();
  void watchUpdate();          // timer 0
  void enableControls();       // timer 1
  void startUpdate();
  void finishUpdate(bool succeeded);
  void waitForDeviceToReturn();
  MyUVCControl* reopenWithVersion(uint32_t& version);
  // The card back after an update: its connection, and its version on the bar.
  void takeReturned(MyUVCControl* back, uint32_t version);
  void goBack();
  void browse(int button);
  void writeEdid(int port);
  void readEdid();
  void runI2cTool(bool write);
  void closeConnection();
  void showProgress(double percent, const QString& phase);

  std::unique_ptr<platform::WindowTimers> timers_;
  DialogFontScaler layout_;
  QImage skin_;
  std::function<void()> onBack_;
  MyAdvancedOptionsDlg* options_ = nullptr;
  MyUVCControl* device_ = nullptr;
  std::string deviceId_;
  long i2cCount_ = 1;
  int edidSource_ = 0;
  std::array<QString, 4> lastFolder_;  // image, HDMI, VGA, DVI
  QString lastBackup_;

  // The update as this window watches it.
  QString describeCard() const;
  QString cardLine_;

  // Missing: the update has ended but the card had not come back by the end of the wait; it
  // is still looked for, without keeping the window busy.
  enum class Watch { Idle, Running, WaitingForDevice, Missing };
  Watch watch_ = Watch::Idle;
  std::optional<os::DeviceLock> updateLock_;  // held from the start to the end of an update
  std::unique_ptr<maint::FirmwareUpdate> update_;  // of device_, which it must not outlive
  qint64 waitStartedMs_ = 0;
  qint64 lastReopenMs_ = 0;
  qint64 deviceReturnMs_;
  qint64 reopenEveryMs_;
};

}  // namespace tarvix::app
