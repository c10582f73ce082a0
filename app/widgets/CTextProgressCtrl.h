#pragma once
// Progress bar with a text (its own, or "N%") drawn twice, clipped at the bar's edge, so the
// text changes colour exactly there. Repaints only when what it shows changes: the filled
// width in pixels, or the percentage it prints.

#include <QColor>
#include <QString>
#include <QWidget>

namespace tarvix::app {

class CTextProgressCtrl : public QWidget {
  Q_OBJECT
 public:
  explicit CTextProgressCtrl(QWidget* parent = nullptr);

  void SetRange(int lower, int upper);
  int SetPos(int position);  // the previous position
  int GetPos() const { return position_; }
  void SetWindowText(const QString& text);  // empty: the percentage
  QString windowText() const { return text_; }
  void SetShowText(bool show);
  void SetBarColour(const QColor& c);
  void SetBgColour(const QColor& c);
  void SetTextForeColour(const QColor& c);  // over the empty part
  void SetTextBkColour(const QColor& c);    // over the bar

  int filledWidth() const;       // trunc((pos - lower) / (upper - lower) * width)
  QString displayedText() const;  // the text a paint draws; empty when the text is off

  // The colour text is drawn in over `background`: `wanted`, unless it is hard to read there
  // (contrast below 4.5:1), then black or white, whichever reads better.
  static QColor readableOver(const QColor& background, const QColor& wanted);
  static double contrast(const QColor& a, const QColor& b);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void setColour(QColor& member, const QColor& c);

  int lower_ = 0, upper_ = 100, position_ = 0;
  int drawnWidth_ = -1;
  QString drawnText_;
  bool showText_ = true;
  QString text_;
  QColor bar_, background_, textOverEmpty_, textOverBar_;
};

}  // namespace tarvix::app
