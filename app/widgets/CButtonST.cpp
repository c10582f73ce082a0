/*
 * Draws a flat image button from two images made once by AssignIcons: the colour one while hovered
 * or pressed, the grey one otherwise. Hover lives in hovered_, which event, mouseMoveEvent and
 * changeEvent change only through trackPointer and setHovered; setHovered repaints only when the
 * value actually changes. focusInEvent records in keyboardFocus_ whether the focus came from the
 * keyboard, and paintEvent reads it to decide on the dotted focus rectangle. Return, Enter and the
 * second press of a double click all end in an ordinary click.
 */
#include "app/widgets/CButtonST.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>
#include <QStyle>
#include <QStyleOption>

#include "app/widgets/PlainText.h"

namespace tarvix::app {

CButtonST::CButtonST(QWidget* parent) : QPushButton(parent) {
  setFlat(true);
  // Hover is tracked from every move, not only from enter and leave.
  setMouseTracking(true);
  // None of the image buttons is a default button: Return in a dialog must not press one.
  setAutoDefault(false);
  setDefault(false);
}

int CButtonST::AssignIcons(const QImage& colour) {
  // Both images are cleared first, so a null input leaves the button with no image rather than
  // with the previous one.
  colour_ = QImage();
  grey_ = QImage();
  if (colour.isNull()) {
    update();
    return 1;
  }
  colour_ = colour.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // The grey image is made from the caller's image, not from colour_, so MakeGreyIcon sees the
  // original channels.
  grey_ = MakeGreyIcon(colour).convertToFormat(QImage::Format_ARGB32_Premultiplied);
  update();
  return 0;
}

void CButtonST::AttachTooltip(const QString& text) { setToolTip(plainToolTip(text)); }

QImage CButtonST::MakeGreyIcon(const QImage& colour) {
  if (colour.isNull()) return {};
  // Straight (not premultiplied) channels, so the grey of a translucent pixel is its colour's.
  QImage grey = colour.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < grey.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(grey.scanLine(y));
    for (int x = 0; x < grey.width(); ++x) {
      const QRgb p = row[x];
      if ((p & 0x00FFFFFFu) == 0) continue;
      // For example, pure red (255, 0, 0) gives 0.299 * 255 = 76.245, truncated to 76 in all three
      // channels.
      const double g = 0.587 * qGreen(p) + 0.299 * qRed(p) + 0.114 * qBlue(p);
      const int v = int(g) & 0xFF;
      row[x] = qRgba(v, v, v, qAlpha(p));
    }
  }
  return grey;
}

void CButtonST::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect r = rect();
  const bool pressed = isDown();
  const bool disabled = !isEnabled();
  // The background is white whatever the palette says.
  painter.fillRect(r, Qt::white);

  const QColor shadow = palette().color(QPalette::Dark);
  const QColor highlight = palette().color(QPalette::Light);
  // When hovered, the light colour is on the top and left and the dark one on the bottom and
  // right, so the edge looks raised; a press swaps the two, so it looks sunken.
  if (pressed || hovered_) {
    const QColor topLeft = pressed ? shadow : highlight;
    const QColor bottomRight = pressed ? highlight : shadow;
    painter.setPen(topLeft);
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(bottomRight);
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
  }

  const QString caption = text();
  const QPoint offset = pressed ? kPressOffset : QPoint(0, 0);
  QRect captionRect = r;
  const QImage& image = (hovered_ || pressed) ? colour_ : grey_;
  if (!image.isNull()) {
    // The size is taken in device-independent pixels, so a 48 x 48 image with ratio 2 takes up 24
    // x 24 of the layout.
    const QSize size = image.deviceIndependentSize().toSize();
    QPoint at;
    if (imageAbove_) {
      at.setX(r.left() + (r.width() - size.width()) / 2);
      if (caption.isEmpty()) {
        at.setY(r.top() + (r.height() - size.height()) / 2);
      } else {
        // With a caption, the image sits kMargin below the top and the caption starts under it;
        // for example, a 24 px image starts at y 3 and the caption rectangle at y 27.
        at.setY(r.top() + kMargin);
        captionRect.setTop(at.y() + size.height());
      }
    } else {
      at.setY(r.top() + (r.height() - size.height()) / 2);
      if (caption.isEmpty()) {
        at.setX(r.left() + (r.width() - size.width()) / 2);
      } else {
        // Beside a caption, the image sits kMargin from the left and the caption rectangle begins
        // at its right edge.
        at.setX(r.left() + kMargin);
        captionRect.setLeft(at.x() + size.width());
      }
    }
    // The press offset is added only after the layout is worked out, so the caption rectangle is
    // measured from the unshifted image and is shifted on its own below.
    at += offset;
    if (disabled) {
      QStyleOption option;
      option.initFrom(this);
      // The style produces the dimmed look for a disabled button.
      const QPixmap dimmed = style()->generatedIconPixmap(QIcon::Disabled,
                                                          QPixmap::fromImage(image), &option);
      painter.drawPixmap(at, dimmed);
    } else {
      painter.drawImage(at, image);
    }
  }

  if (!caption.isEmpty()) {
    const int flags = Qt::AlignCenter | Qt::TextWordWrap;
    captionRect.translate(offset);
    // A disabled caption is etched: a light copy one pixel down and right, then the dark text on
    // top of it.
    if (disabled) {
      painter.setPen(highlight);
      painter.drawText(captionRect.translated(1, 1), flags, caption);
      painter.setPen(shadow);
      painter.drawText(captionRect, flags, caption);
    } else {
      painter.setPen(palette().color(QPalette::ButtonText));
      painter.drawText(captionRect, flags, caption);
    }
  }
  if (keyboardFocus_ && hasFocus()) {
    // Someone moving through the window with Tab must see where they are.
    QPen pen(palette().color(QPalette::ButtonText), 1, Qt::DotLine);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The rectangle is inset so its dots fall inside the raised or sunken edge lines.
    painter.drawRect(r.adjusted(2, 2, -3, -3));
  }
}

void CButtonST::focusInEvent(QFocusEvent* event) {
  const Qt::FocusReason reason = event->reason();
  // A mouse click sets the focus with MouseFocusReason, so it leaves keyboardFocus_ false and
  // draws no rectangle.
  keyboardFocus_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                   reason == Qt::ShortcutFocusReason;
  QPushButton::focusInEvent(event);
  // Repaints at once, so the rectangle appears or vanishes with the focus change.
  update();
}

void CButtonST::keyPressEvent(QKeyEvent* event) {
  // Enter presses the button that has the focus, as Space does; the window has no default one.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
    event->accept();
    click();
    return;
  }
  QPushButton::keyPressEvent(event);
}

void CButtonST::focusOutEvent(QFocusEvent* event) {
  keyboardFocus_ = false;
  QPushButton::focusOutEvent(event);
  update();
}

bool CButtonST::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Enter:
      // On entering, hover is decided the same way as for a move, using the buttons held at that
      // moment.
      trackPointer(static_cast<QEnterEvent*>(event)->position(), QApplication::mouseButtons());
      break;
    case QEvent::Leave:
    // Losing the focus also turns the hover off.
    case QEvent::FocusOut:
      setHovered(false);
      break;
    default:
      break;
  }
  return QPushButton::event(event);
}

void CButtonST::trackPointer(const QPointF& position, Qt::MouseButtons buttons) {
  // A drag that started elsewhere does not light the button up on its way over.
  if ((buttons & Qt::LeftButton) && !hovered_) return;
  const bool over = rect().contains(position.toPoint());
  // While another program has the focus the pointer passes over without effect.
  if (over && QApplication::activeWindow() != nullptr)
    setHovered(true);
  else
    setHovered(false);
}

void CButtonST::mouseMoveEvent(QMouseEvent* event) {
  trackPointer(event->position(), event->buttons());
  QPushButton::mouseMoveEvent(event);
}

void CButtonST::mousePressEvent(QMouseEvent* event) {
  // Focus is taken only when the policy allows Tab focus, and the mouse reason keeps the dotted
  // rectangle off.
  if (event->button() == Qt::LeftButton && (focusPolicy() & Qt::TabFocus))
    setFocus(Qt::MouseFocusReason);
  QPushButton::mousePressEvent(event);
}

void CButtonST::mouseDoubleClickEvent(QMouseEvent* event) {
  // A fast second click is a click, not a double click.
  mousePressEvent(event);
}

void CButtonST::changeEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::EnabledChange:
      // A disabled button never stays lit.
      if (!isEnabled()) setHovered(false);
      break;
    case QEvent::ActivationChange:
      // This matches trackPointer's check that one of the program's windows is active.
      if (!isActiveWindow()) setHovered(false);
      break;
    default:
      break;
  }
  QPushButton::changeEvent(event);
}

void CButtonST::setHovered(bool hovered) {
  // Each mouse move reaches this point, so an unchanged value must not repaint.
  if (hovered_ == hovered) return;
  hovered_ = hovered;
  update();
}

}  // namespace tarvix::app
