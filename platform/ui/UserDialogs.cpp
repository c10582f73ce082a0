/*
 * Qt implementation of the dialogs. RealDialogs shows modal message boxes and a file dialog.
 * userDialogs() returns it unless setUserDialogs() installed another object. caselessFilter()
 * rewrites a filter's extensions, and fitTitle() widens a box.
 */
#include "platform/ui/UserDialogs.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpacerItem>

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
  // exec() blocks until the user closes the box.
  static void show(QMessageBox::Icon icon, QWidget* parent, const QString& text, const QString& title) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // Messages quote file and device names: shown as written, never as markup.
    box.setTextFormat(Qt::PlainText);
    fitTitle(box);
    box.exec();
  }

  bool confirm(QWidget* parent, const QString& text, const QString& title,
               const QString& action) override {
    // NoButton, so only the two buttons added below appear.
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(action, QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // Enter or a stray click on the default must never start the change.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    fitTitle(box);
    box.exec();
    // Escape counts as Cancel, so anything but the action button gives false.
    return box.clickedButton() == yes;
  }

  QString openFile(QWidget* parent, const QString& title, const QString& folder,
                   const QString& filter) override {
    QFileDialog dialog(parent, title, folder, caselessFilter(filter));
    // The list shows the filter's name only; its patterns are the caseless ones.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Cancel, or an accepted dialog with no selection, yields an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().first();
  }
};

// A static object, so the default dialogs need no setup.
RealDialogs realDialogs;
UserDialogs* installed = nullptr;

}  // namespace

QString caselessFilter(const QString& filter) {
  // Captures the letters and digits after "*.", such as "bin" in "EDID files (*.bin)".
  static const QRegularExpression extension(QStringLiteral("\\*\\.([A-Za-z0-9]+)"));
  QString out;
  qsizetype from = 0;
  for (auto it = extension.globalMatch(filter); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    // Text before each match is copied unchanged; the tail after the last match is appended on
    // return.
    out += filter.mid(from, m.capturedStart() - from) + "*.";
    for (QChar c : m.captured(1))
      out += c.isLetter() ? QString("[%1%2]").arg(c.toLower()).arg(c.toUpper()) : QString(c);
    from = m.capturedEnd();
  }
  return out + filter.mid(from);
}

void fitTitle(QMessageBox& box) {
  const QString shown =
      box.windowTitle() + QString::fromUtf8(" \u2014 ") + QGuiApplication::applicationDisplayName();
  // Room for the title bar's buttons and margins beside the text.
  const int wanted = box.fontMetrics().horizontalAdvance(shown) + 160;
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  // A layout that is not a grid leaves the box as it is.
  if (!grid) return;
  // A spacer in a new row spanning every column sets the minimum width without moving the box's
  // contents.
  grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                grid->columnCount());
}

UserDialogs& userDialogs() { return installed ? *installed : realDialogs; }
void setUserDialogs(UserDialogs* dialogs) { installed = dialogs; }

}  // namespace tarvix::platform
