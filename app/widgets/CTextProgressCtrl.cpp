/*
 * Progress bar drawn as a filled part and an empty part, with a centred text drawn once clipped to
 * each part. SetPos compares the new filled width and text with drawnWidth_ and drawnText_, which
 * paintEvent records, and repaints only on a difference. SetRange and resizeEvent set drawnWidth_
 * to -1 to mark the painted width as unknown. Text colours pass through readableOver, so text
 * stays readable over either part.
 */
#include "app/widgets/CTextProgressCtrl.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPalette>

namespace tarvix::app {

CTextProgressCtrl::CTextProgressCtrl(QWidget* parent)
    : QWidget(parent),
      bar_(palette().color(QPalette::Highlight)),
      background_(palette().color(QPalette::Base)),
      textOverEmpty_(palette().color(QPalette::Highlight)),
      textOverBar_(palette().color(QPalette::Base)) {
  // Every pixel is painted each time; nothing needs erasing first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CTextProgressCtrl::SetRange(int lower, int upper) {
  lower_ = lower;
  upper_ = upper;
  // The painted width is now unknown, so the next SetPos sees a difference.
  drawnWidth_ = -1;
  update();
}

int CTextProgressCtrl::SetPos(int position) {
  const int previous = position_;
  position_ = position;
  const int width = filledWidth();
  // Frequent updates (a level meter, a download) must not repaint while nothing visible
  // changes; a narrow bar still shows each new percentage.
  if (width != drawnWidth_ || displayedText() != drawnText_) {
    drawnWidth_ = width;
    // repaint paints before returning, so fast callers see each step drawn.
    repaint();
  }
  // For example, with range 0 to 100 and a width of 200, SetPos(37) paints 74 px and "37%", and
  // calling SetPos(37) again draws nothing.
  return previous;
}

void CTextProgressCtrl::SetWindowText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update();
}

void CTextProgressCtrl::SetShowText(bool show) {
  if (show == showText_) return;
  showText_ = show;
  update();
}

void CTextProgressCtrl::setColour(QColor& member, const QColor& c) {
  if (member == c) return;
  member = c;
  update();
}

void CTextProgressCtrl::SetBarColour(const QColor& c) { setColour(bar_, c); }
void CTextProgressCtrl::SetBgColour(const QColor& c) { setColour(background_, c); }
void CTextProgressCtrl::SetTextForeColour(const QColor& c) { setColour(textOverEmpty_, c); }
void CTextProgressCtrl::SetTextBkColour(const QColor& c) { setColour(textOverBar_, c); }

int CTextProgressCtrl::filledWidth() const {
  if (upper_ <= lower_) return 0;
  // For example, position 37 of 0 to 100 at a width of 200 gives 0.37 * 200 = 74.
  return int(double(position_ - lower_) / double(upper_ - lower_) * width());
}

QString CTextProgressCtrl::displayedText() const {
  if (!showText_ || upper_ <= lower_) return {};
  if (!text_.isEmpty()) return text_;
  const double fraction = double(position_ - lower_) / double(upper_ - lower_);
  // The percentage is truncated: 99.9 % prints as "99%".
  return QStringLiteral("%1%").arg(int(fraction * 100));
}

void CTextProgressCtrl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (upper_ <= lower_) return;
  const int filled = filledWidth();
  const QRect client = rect();
  const QRect barPart(client.left(), client.top(), filled, client.height());
  const QRect emptyPart(client.left() + filled, client.top(), client.width() - filled,
                        client.height());
  painter.fillRect(barPart, bar_);
  painter.fillRect(emptyPart, background_);
  // Records what was drawn, for SetPos to compare against.
  drawnWidth_ = filled;
  drawnText_ = displayedText();
  if (drawnText_.isEmpty()) return;

  painter.setFont(font());
  const int flags = Qt::AlignCenter | Qt::TextSingleLine;
  // The text is clipped to each part in turn, so a glyph the bar edge cuts through shows both
  // colours.
  painter.setClipRect(barPart);
  painter.setPen(readableOver(bar_, textOverBar_));
  painter.drawText(client, flags, drawnText_);
  painter.setClipRect(emptyPart);
  painter.setPen(readableOver(background_, textOverEmpty_));
  painter.drawText(client, flags, drawnText_);
}

namespace {

double luminance(const QColor& c) {
  // Linearises one sRGB channel; white gives luminance 1 and black gives 0.
  auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

}  // namespace

double CTextProgressCtrl::contrast(const QColor& a, const QColor& b) {
  const double la = luminance(a), lb = luminance(b);
  // The result runs from 1 to 21; black against white gives 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor CTextProgressCtrl::readableOver(const QColor& background, const QColor& wanted) {
  if (contrast(background, wanted) >= 4.5) return wanted;
  const QColor black(Qt::black), white(Qt::white);
  // Below 4.5, whichever of black or white contrasts more is used, black on a tie.
  return contrast(background, black) >= contrast(background, white) ? black : white;
}

void CTextProgressCtrl::resizeEvent(QResizeEvent* event) {
  // The same position fills a different number of pixels at a new width.
  drawnWidth_ = -1;
  QWidget::resizeEvent(event);
}

}  // namespace tarvix::app
