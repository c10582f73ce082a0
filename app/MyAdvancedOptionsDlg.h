#pragma once
// The options window (Ctrl+D in the maintenance window): sets and clears the capture names and
// the serial number, and writes the names to flash. It remembers the last three texts in the
// first three lines of TARVIX_ADVANCED.TXT (documents folder, UVC/), read when the window is
// made and written when it goes, only if an edit changed and only over a regular file or none.
// A file that was refused on reading is never written; lines after the third are kept.

#include <QDialog>
#include <QString>
#include <array>
#include <string>

#include "app/widgets/DialogFontScaler.h"

class MyUVCControl;
class QLineEdit;

namespace tarvix::app {

// Control ids of template 141.
enum OptionsControlId : int {
  IDC_VIDEO_NAME = 1061,
  IDC_SET_VIDEO_NAME = 1062,
  IDC_AUDIO_NAME = 1063,
  IDC_SET_AUDIO_NAME = 1064,
  IDC_CLEAR_VIDEO_NAME = 1065,
  IDC_CLEAR_AUDIO_NAME = 1066,
  IDC_SERIAL = 1067,
  IDC_SET_SERIAL = 1068,
  IDC_CLEAR_SERIAL = 1069,
  IDC_WRITE_NAMES = 1070,
};

class MyAdvancedOptionsDlg : public QDialog {
  Q_OBJECT
 public:
  explicit MyAdvancedOptionsDlg(QWidget* parent = nullptr);
  ~MyAdvancedOptionsDlg() override;

  // Handed over by the maintenance window before each showing; never opened or closed here.
  void setConnection(MyUVCControl* connection, const std::string& deviceId = {}) {
    connection_ = connection;
    deviceId_ = deviceId;
  }
  MyUVCControl* connection() const { return connection_; }

  void OnCommand(int id);
  QLineEdit* edit(int id) const;

  // <documents>/UVC/TARVIX_ADVANCED.TXT
  static QString filePath();
  // Writes the edits whose text changed since the file was read (done when the window goes);
  // true when there was nothing to write or it was written.
  bool save();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void load();

  DialogFontScaler layout_;
  MyUVCControl* connection_ = nullptr;
  std::string deviceId_;  // for the device's writer lock
  QString path_;
  std::array<QString, 3> loaded_;  // the edits' texts as the file left them
  bool refused_ = false;           // the file is there but not one the program reads
};

}  // namespace tarvix::app
