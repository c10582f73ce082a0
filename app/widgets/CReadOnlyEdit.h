#pragma once
// Multi-line read-only output box with its own text and background colour.

#include <QColor>
#include <QPlainTextEdit>

namespace tarvix::app {

class CReadOnlyEdit : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit CReadOnlyEdit(QWidget* parent = nullptr);
  void SetTextColor(const QColor& colour);
  void SetBkColor(const QColor& colour);

 private:
  void applyColours();
  QColor text_;
  QColor background_;
};

}  // namespace tarvix::app
