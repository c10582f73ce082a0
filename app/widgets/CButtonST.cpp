// Placeholder bodies; the skinned drawing replaces them.
#include "app/widgets/CButtonST.h"

#include <QMouseEvent>

namespace tarvix::app {

CButtonST::CButtonST(QWidget* parent) : QPushButton(parent) {}

int CButtonST::AssignIcons(const QImage& colour) {
  if (colour.isNull()) return 1;
  colour_ = colour;
  grey_ = MakeGreyIcon(colour);
  setIcon(QIcon(QPixmap::fromImage(grey_)));
  return 0;
}

void CButtonST::AttachTooltip(const QString& text) { setToolTip(text); }

QImage CButtonST::MakeGreyIcon(const QImage& colour) { return colour; }

void CButtonST::paintEvent(QPaintEvent* event) { QPushButton::paintEvent(event); }
bool CButtonST::event(QEvent* event) { return QPushButton::event(event); }
void CButtonST::mouseMoveEvent(QMouseEvent* event) { QPushButton::mouseMoveEvent(event); }
void CButtonST::mouseDoubleClickEvent(QMouseEvent* event) { QPushButton::mouseDoubleClickEvent(event); }
void CButtonST::changeEvent(QEvent* event) { QPushButton::changeEvent(event); }
void CButtonST::setHovered(bool hovered) { hovered_ = hovered; }

}  // namespace tarvix::app
