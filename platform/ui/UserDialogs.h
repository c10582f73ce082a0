#pragma once
// OK-only message and warning boxes, the question asked before a change to the device, and the
// open-file dialog, behind an interface that tests answer without a person.

#include <QString>

class QMessageBox;
class QWidget;

namespace tarvix::platform {

class UserDialogs {
 public:
  virtual ~UserDialogs() = default;
  virtual void message(QWidget* parent, const QString& text, const QString& title) = 0;
  // The same with the warning icon: something went wrong that the user must act on.
  virtual void warning(QWidget* parent, const QString& text, const QString& title) {
    message(parent, text, title);
  }
  // A question with the warning icon, the buttons `action` and Cancel, Cancel the default: true
  // only when the user chose `action`.
  virtual bool confirm(QWidget* parent, const QString& text, const QString& title,
                       const QString& action) = 0;
  // An existing file, or empty when the user cancelled. `filter` reads as the user sees it,
  // "EDID files (*.bin)"; its extensions match in any case.
  virtual QString openFile(QWidget* parent, const QString& title, const QString& folder,
                           const QString& filter) = 0;
};

// The filter a file dialog matches with: each "*.ext" of `filter` in any case ("*.[bB][iI][nN]").
QString caselessFilter(const QString& filter);
// Makes a box at least as wide as its title with the program's name that window managers add,
// so the title is not cut to "Advanc…".
void fitTitle(QMessageBox& box);

// The dialogs in force: the real ones unless a test installed its own.
UserDialogs& userDialogs();
// nullptr puts the real dialogs back. The installed object must outlive its use.
void setUserDialogs(UserDialogs* dialogs);

}  // namespace tarvix::platform
