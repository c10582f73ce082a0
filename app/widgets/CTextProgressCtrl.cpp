// Placeholder bodies; the skinned drawing replaces them.
#include "app/widgets/CTextProgressCtrl.h"

#include <QPainter>

namespace tarvix::app {

CTextProgressCtrl::CTextProgressCtrl(QWidget* parent) : QWidget(parent) {}
void CTextProgressCtrl::SetRange(int lower, int upper) { lower_ = lower; upper_ = upper; update(); }
int CTextProgressCtrl::SetPos(int position) { int old = position_; position_ = position; update(); return old; }
void CTextProgressCtrl::SetWindowText(const QString& text) { text_ = text; update(); }
void CTextProgressCtrl::SetShowText(bool show) { showText_ = show; update(); }
void CTextProgressCtrl::SetBarColour(const QColor& c) { bar_ = c; }
void CTextProgressCtrl::SetBgColour(const QColor& c) { background_ = c; }
void CTextProgressCtrl::SetTextForeColour(const QColor& c) { textOverEmpty_ = c; }
void CTextProgressCtrl::SetTextBkColour(const QColor& c) { textOverBar_ = c; }
int CTextProgressCtrl::filledWidth() const {
  if (upper_ <= lower_) return 0;
  return int(double(position_ - lower_) / double(upper_ - lower_) * width());
}
void CTextProgressCtrl::paintEvent(QPaintEvent*) { ++paints_; QPainter p(this); p.fillRect(rect(), background_); }
void CTextProgressCtrl::resizeEvent(QResizeEvent*) { drawnWidth_ = -1; }

}  // namespace tarvix::app
