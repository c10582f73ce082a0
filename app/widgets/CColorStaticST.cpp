#include "app/widgets/CColorStaticST.h"

#include <QPalette>

namespace tarvix::app {

CColorStaticST::CColorStaticST(QWidget* parent)
    : QLabel(parent), text_(palette().color(QPalette::ButtonText)),
      background_(palette().color(QPalette::Button)) {
  setAutoFillBackground(true);
  // Labels show names from devices, files and users: as text, never as markup.
  setTextFormat(Qt::PlainText);
  applyColours();
}

void CColorStaticST::SetTextColor(const QColor& colour) {
  text_ = colour;
  applyColours();
}

void CColorStaticST::SetBkColor(const QColor& colour) {
  background_ = colour;
  applyColours();
}

void CColorStaticST::applyColours() {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, text_);
  p.setColor(QPalette::Window, background_);
  setPalette(p);
  update();
}

}  // namespace tarvix::app
