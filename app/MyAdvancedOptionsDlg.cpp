/*
 * Builds the options window from template 141, connects each of its seven buttons to OnCommand,
 * and fills the three edits from the text file when it is constructed. OnCommand takes the
 * device's writer lock and makes one name or serial call through the connection passed in by
 * setConnection. It then reports the result in a message box whose text comes from the button
 * table. Closing the window, Enter and Escape only hide it, so the edits keep their text. save
 * runs from the destructor and compares each edit with loaded_ to decide what to write.
 */
#include "app/MyAdvancedOptionsDlg.h"

#include <sys/stat.h>

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QVariant>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/DialogTemplates.h"
#include "app/WriterLock.h"
#include "app/widgets/CColorStaticST.h"
#include "common/files.h"
#include "common/log.h"
#include "control/TxuvcApi.h"
#include "common/FileReading.h"
#include "platform/ui/UserDialogs.h"
#include "presentation/TextFile.h"

namespace tarvix::app {
namespace {

using namespace tarvix::presentation;

constexpr int kVideoName = IDC_VIDEO_NAME, kAudioName = IDC_AUDIO_NAME, kSerial = IDC_SERIAL;
// The file's first three lines, in this order.
constexpr std::array<int, 3> kEntries = {kVideoName, kAudioName, kSerial};

// One row per button: its control id and the two messages OnCommand shows, chosen by whether the
// device call returned 1.
struct Button {
  int id;
  const char* success;
  const char* failure;
};
constexpr Button kButtons[] = {
    {IDC_SET_VIDEO_NAME, "Success to set video filter name !", "Fail to set video filter name !"},
    {IDC_SET_AUDIO_NAME, "Success to set audio filter name !", "Fail to set audio filter name !"},
    {IDC_CLEAR_VIDEO_NAME, "Success to clear video filter name !", "Fail to clear video filter name !"},
    {IDC_CLEAR_AUDIO_NAME, "Success to clear audio filter name !", "Fail to clear audio filter name !"},
    {IDC_SET_SERIAL, "Success to set serial number !", "Fail to set serial number !"},
    {IDC_CLEAR_SERIAL, "Success to clear serial number !", "Fail to clear serial number !"},
    {IDC_WRITE_NAMES, "Success to write updated filter name !", "Fail to write updated filter name !"},
};

}  // namespace

MyAdvancedOptionsDlg::MyAdvancedOptionsDlg(QWidget* parent) : QDialog(parent) {
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint);
  const DialogTemplate* tpl = findDialogTemplate(141);
  // Relies on findDialogTemplate knowing id 141, one of the three templates it lists.
  buildTemplateControls(this, *tpl);
  layout_.apply(this, *tpl, 96);
  setWindowTitle("Advanced Options");
  // Plain labels on the window's own background, not the skinned windows' panel colour.
  for (auto* label : findChildren<CColorStaticST*>()) {
    label->SetBkColor(palette().color(QPalette::Window));
    label->SetTextColor(palette().color(QPalette::WindowText));
  }
  // The id is copied into each lambda so every connection calls OnCommand with its own button's
  // id.
  for (const Button& b : kButtons) {
    const int id = b.id;
    connect(static_cast<QPushButton*>(templateControl(this, id)), &QPushButton::clicked, this,
            [this, id] { OnCommand(id); });
  }
  // Centres the window on the primary screen's usable area; this is skipped when there is no
  // screen.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  // load runs last, once the edits exist, so setText has controls to fill.
  load();
}

// Hiding never saves; edits made while the window was open are written only when the dialog is
// destroyed.
MyAdvancedOptionsDlg::~MyAdvancedOptionsDlg() { save(); }

QLineEdit* MyAdvancedOptionsDlg::edit(int id) const {
  return qobject_cast<QLineEdit*>(templateControl(this, id));
}

QString MyAdvancedOptionsDlg::filePath() {
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Falls back to the home folder when Qt reports no documents location, giving for example
  // ~/UVC/TARVIX_ADVANCED.TXT.
  if (documents.isEmpty()) documents = QDir::homePath();
  return documents + "/UVC/TARVIX_ADVANCED.TXT";
}

void MyAdvancedOptionsDlg::load() {
  path_ = filePath();
  const QString folder = QFileInfo(path_).path();
  QFileInfo info(folder);
  // A folder that cannot be made is only logged; loading carries on.
  if (!info.isDir() && !QDir().mkpath(folder))
    debug_output(QString("[TARVIX] Fail to Create UVC Folder = %1 \n").arg(folder).toStdString());
  const TextFileContents file = readTextFile(path_.toStdString());
  refused_ = file.found == TextFileContents::Found::Refused;
  const std::vector<std::string> lines = firstLines(file.bytes, kEntries.size());
  for (size_t i = 0; i < kEntries.size(); ++i) {
    edit(kEntries[i])->setText(QString::fromStdString(lines[i]));
    // What the edit shows (it may shorten the line), so that only the user's change counts.
    loaded_[i] = edit(kEntries[i])->text();
  }
}

bool MyAdvancedOptionsDlg::save() {
  // Returns true without writing when there is no path or the file was refused, as if nothing had
  // changed.
  if (path_.isEmpty() || refused_) return true;
  // Slot i gets the new text of edit i only when it differs from loaded_[i]; unchanged edits stay
  // nullopt.
  std::vector<std::optional<std::string>> changed(kEntries.size());
  bool any = false;
  for (size_t i = 0; i < kEntries.size(); ++i) {
    const QString text = edit(kEntries[i])->text();
    if (text == loaded_[i]) continue;
    // For example, a video name edited from CAM to CAM2 puts CAM2 in slot 0 and sets any.
    changed[i] = text.toUtf8().toStdString();
    any = true;
  }
  if (!any) return true;
  const std::string path = path_.toStdString();
  // Looked at again, without following or opening it: it may have been replaced meanwhile, and
  // opening a FIFO to write would wait for a reader for ever.
  struct stat st {};
  // A missing file makes lstat fail and passes, so the write may create it; a symlink, directory
  // or FIFO stops the save.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    log_message("Not writing %s: it is %s, not a regular file", path.c_str(),
                fileTypeName(st.st_mode));
    return false;
  }
  // Read again so the lines this save leaves alone come from the file as it is now, not as load
  // saw it.
  const TextFileContents file = readTextFile(path);
  if (file.found == TextFileContents::Found::Refused) return false;
  std::string error;
  // Written atomically with mode 0644, so a reader sees either the old file or the new one, never
  // a half-written one.
  if (!writeFileAtomically(path, replaceFirstLines(file.bytes, changed), 0644, error)) {
    log_message("Cannot write %s", error.c_str());
    return false;
  }
  // Refreshes loaded_ so a second save with no further edits writes nothing.
  for (size_t i = 0; i < kEntries.size(); ++i) loaded_[i] = edit(kEntries[i])->text();
  return true;
}

void MyAdvancedOptionsDlg::OnCommand(int id) {
  // Without a connection from setConnection the buttons do nothing, not even show a message.
  if (!connection_) return;
  // Names and serial reach the device's flash: not while another program writes to it.
  const auto lock = lockForWindowAction(this, *connection_, "a name or serial change");
  // On refusal lockForWindowAction has already shown who holds the lock; the lock object lives to
  // the end of this function and so covers the device call.
  if (!lock) return;
  // Returns the QByteArray by value; each constData is used within the same call expression, so
  // the bytes outlive the device call.
  auto text = [this](int editId) { return edit(editId)->text().toUtf8(); };
  int ok = 0;
  switch (id) {
    case IDC_SET_VIDEO_NAME:
      ok = TXUVC_SET_VIDEO_CAPTURE_FILTER_NAME(connection_, text(kVideoName).constData());
      break;
    case IDC_SET_AUDIO_NAME:
      ok = TXUVC_SET_AUDIO_CAPTURE_FILTER_NAME(connection_, text(kAudioName).constData());
      break;
    case IDC_CLEAR_VIDEO_NAME:
      ok = TXUVC_CLEAR_VIDEO_CAPTURE_FILTER_NAME(connection_);
      break;
    case IDC_CLEAR_AUDIO_NAME:
      ok = TXUVC_CLEAR_AUDIO_CAPTURE_FILTER_NAME(connection_);
      break;
    case IDC_SET_SERIAL:
      ok = TXUVC_SET_SERIAL_NUMBER(connection_, text(kSerial).constData());
      break;
    case IDC_CLEAR_SERIAL:
      ok = TXUVC_CLEAR_SERIAL_NUMBER(connection_);
      break;
    case IDC_WRITE_NAMES:
      ok = TXUVC_UPDATE_CAPTURE_FILTER_NAME_TO_FLASH(connection_);
      break;
    // An id outside the switch returns before any message is shown.
    default:
      return;
  }
  // Only a return value of 1 counts as success; any other value shows the failure text of the
  // matching row.
  for (const Button& b : kButtons)
    if (b.id == id) platform::userDialogs().message(this, ok == 1 ? b.success : b.failure, windowTitle());
}

// Handled here so QDialog's own handling does not run (Escape rejecting the dialog, Enter pressing
// the default button).
void MyAdvancedOptionsDlg::keyPressEvent(QKeyEvent* event) {
  // Enter and Escape hide the window; it lives as long as the maintenance window.
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return ||
      event->key() == Qt::Key_Enter) {
    hide();
    return;
  }
  QDialog::keyPressEvent(event);
}

void MyAdvancedOptionsDlg::closeEvent(QCloseEvent* event) {
  // Ignoring the close keeps the dialog alive and hidden, so its edits and connection remain until
  // it is destroyed.
  event->ignore();
  hide();
}

}  // namespace tarvix::app
