#pragma once
// Flat image button: grey icon at rest, the colour icon while the pointer is over it (only
// while one of the program's windows is active) or while pressed, white background, a raised
// edge when hovered and a sunken one when pressed, image and caption moved by one pixel while
// pressed. A dotted focus rectangle only when the focus came from the keyboard: a click leaves
// none. A double click counts as a second click.

#include <QIcon>
#include <QImage>
#include <QPushButton>

class QEvent;
class QPaintEvent;

namespace tarvix::app {

class CButtonST : public QPushButton {
  Q_OBJECT
 public:
  explicit CButtonST(QWidget* parent = nullptr);

  // The colour image and a grey one made from it by MakeGreyIcon. Returns 0, or 1 when the
  // image is empty (the button then has no image). An image with a device pixel ratio above 1
  // is drawn at its device-independent size.
  int AssignIcons(const QImage& colour);
  void SetImageAboveCaption(bool above) { imageAbove_ = above; update(); }
  void AttachTooltip(const QString& text);

  // Every pixel that is not black becomes trunc(0.587 G + 0.299 R + 0.114 B) in all three
  // channels; alpha and black pixels are kept.
  static QImage MakeGreyIcon(const QImage& colour);

  bool isHovered() const { return hovered_; }
  const QImage& colourImage() const { return colour_; }
  const QImage& greyImage() const { return grey_; }

  // Top margin of the image above a caption, and how far image and caption move while pressed.
  static constexpr int kMargin = 3;
  static constexpr QPoint kPressOffset{1, 1};

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void setHovered(bool hovered);
  void trackPointer(const QPointF& position, Qt::MouseButtons buttons);

  QImage colour_;
  QImage grey_;
  bool imageAbove_ = false;
  bool hovered_ = false;
  bool keyboardFocus_ = false;
};

}  // namespace tarvix::app
