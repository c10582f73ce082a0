#include "platform/ui/UserDialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace tarvix::platform {
namespace {

class RealDialogs final : public UserDialogs {
 public:
  void message(QWidget* parent, const QString& text, const QString& title) override {
    show(QMessageBox::Information, parent, text, title);
  }
  void warning(QWidget* parent, const QString& text, const QString& title) override {
    show(QMessageBox::Warning, parent, text, title);
  }
  static void show(QMessageBox::Icon icon, QWidget* parent, const QString& text, const QString& title) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // Messages quote file and device names: shown as written, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }

  bool confirm(QWidget* parent, const QString& text, const QString& title,
               const QString& action) override {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(action, QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // Enter or a stray click on the default must never start the change.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == yes;
  }

  QString openFile(QWidget* parent, const QString& title, const QString& folder,
                   const QString& filter) override {
    QFileDialog dialog(parent, title, folder, filter);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
  }
};

RealDialogs realDialogs;
UserDialogs* installed = nullptr;

}  // namespace

UserDialogs& userDialogs() { return installed ? *installed : realDialogs; }
void setUserDialogs(UserDialogs* dialogs) { installed = dialogs; }

}  // namespace tarvix::platform
