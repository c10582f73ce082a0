#pragma once
// Fixed-96-DPI layout of a window from its dialog template: the template font in pixels
// computed at that resolution, base units measured from the font, each template control moved
// to its converted rectangle in template order. Sizes are pixel sizes, so the screen's logical
// DPI never changes the layout; Qt's device pixel ratio scales the whole window on HiDPI.

#include <QFont>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/widgets/DialogTemplate.h"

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

  // The family that renders `faceName` here: the face itself when installed, else its metric-
  // compatible substitute ("Calibri" -> "Carlito") when that is installed, else an empty string.
  static QString resolveFamily(const QString& faceName);
  // Base units used when neither the template face nor its substitute is installed: those of
  // Carlito at 11 points (15 px), which keep template 102's controls inside the skin's frames.
  static constexpr int kFallbackAverageWidth = 8;
  static constexpr int kFallbackTextHeight = 18;

 private:
  QPointer<QWidget> window_;
  const DialogTemplate* dialog_ = nullptr;
  QFont font_;
  QFont previous_;
  QList<QPointer<QWidget>> placed_;
  int baseX_ = 0, baseY_ = 0;
};

}  // namespace tarvix::app
