#pragma once
// A label with its own text and background colour.

#include <QColor>
#include <QLabel>

namespace tarvix::app {

class CColorStaticST : public QLabel {
  Q_OBJECT
 public:
  explicit CColorStaticST(QWidget* parent = nullptr);
  void SetTextColor(const QColor& colour);
  void SetBkColor(const QColor& colour);
  QColor textColor() const { return text_; }
  QColor bkColor() const { return background_; }

 private:
  void applyColours();
  QColor text_;
  QColor background_;
};

}  // namespace tarvix::app
