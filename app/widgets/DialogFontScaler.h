#pragma once
// Fixed-96-DPI layout of a window from its dialog template: the template font in pixels
// computed at that resolution, base units measured from the font, each template control moved
// to its converted rectangle in template order.

#include <QFont>
#include <QPointer>
#include <QWidget>

#include "app/DialogTemplate.h"

namespace tarvix::app {

class DialogFontScaler {
 public:
  DialogFontScaler() = default;
  ~DialogFontScaler() { undo(); }
  DialogFontScaler(const DialogFontScaler&) = delete;
  DialogFontScaler& operator=(const DialogFontScaler&) = delete;

  void apply(QWidget* window, const DialogTemplate& dialog, int dpi = 96);
  void undo();

  int averageCharWidth() const { return baseX_; }
  int textHeight() const { return baseY_; }
  int unitsToPixelsX(int units) const;
  int unitsToPixelsY(int units) const;
  QRect unitsToPixels(int x, int y, int cx, int cy) const;
  const QFont& font() const { return font_; }

 private:
  QPointer<QWidget> window_;
  const DialogTemplate* dialog_ = nullptr;
  QFont font_;
  QFont previous_;
  int baseX_ = 0, baseY_ = 0;
};

}  // namespace tarvix::app
