/*
 * Lays a window out from its dialog template. apply first restores any earlier layout, then takes
 * the template font (or Tahoma 8), renders it in pixels at the given dpi, sets it on the window,
 * and gets base units either by measuring the font or from fixed fallbacks. With those units it
 * resizes the window and gives each control its converted rectangle and the font. undo, which the
 * destructor also calls, puts the previous font back on the window and on every placed control
 * that still exists, then clears all state.
 */
#include "app/widgets/DialogFontScaler.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <algorithm>

#include "common/log.h"

namespace tarvix::app {
namespace {

struct Substitute {
  const char* face;
  const char* family;
};
// Metric-compatible free faces, so dialog units convert to the same pixels as with the face
// the templates were designed with.
constexpr Substitute kSubstitutes[] = {{"Calibri", "Carlito"}};

}  // namespace

QString DialogFontScaler::resolveFamily(const QString& faceName) {
  const QStringList families = QFontDatabase::families();
  // An installed face is used under its own name.
  if (families.contains(faceName, Qt::CaseInsensitive)) return faceName;
  for (const Substitute& s : kSubstitutes) {
    if (faceName.compare(QLatin1String(s.face), Qt::CaseInsensitive) == 0 &&
        families.contains(QLatin1String(s.family), Qt::CaseInsensitive))
      return QString::fromLatin1(s.family);
  }
  return {};
}

void DialogFontScaler::apply(QWidget* window, const DialogTemplate& dialog, int dpi) {
  // A second apply first restores what the first one changed.
  if (window_ || dialog_) undo();
  if (!window) return;

  QString face = QStringLiteral("Tahoma");
  int points = 8, weight = 400;
  bool italic = false;
  if (dialog.faceName) {
    face = QString::fromUtf8(dialog.faceName);
    points = dialog.pointSize;
    // A negative size is taken as its magnitude, and a 16-bit negative stored as unsigned is read
    // the same way: 65527 gives (-65527) & 0xFFFF = 9.
    if (points < 0 || points > 32767) points = (-points) & 0xFFFF;
    weight = dialog.weight;
    italic = dialog.italic;
  }

  const QString family = resolveFamily(face);
  QFont font(family.isEmpty() ? face : family);
  // For example, 8 points at 96 dpi gives 10.67 + 0.5, which is 11 px; the size is never below 1.
  font.setPixelSize(std::max(1, int(points * dpi / 72.0 + 0.5)));
  font.setWeight(QFont::Weight(std::clamp(weight, 1, 1000)));
  font.setItalic(italic);

  window_ = window;
  dialog_ = &dialog;
  font_ = font;
  // The window's own font is saved before it is replaced, for undo.
  previous_ = window->font();
  window->setFont(font_);

  if (family.isEmpty()) {
    // Static, so the message is logged once per process across all scalers.
    static bool logged = false;
    if (!logged) {
      logged = true;
      log_message("Font \"%s\" is not installed; dialog units use %d x %d pixel base units",
                  face.toUtf8().constData(), kFallbackAverageWidth, kFallbackTextHeight);
    }
    baseX_ = kFallbackAverageWidth;
    baseY_ = kFallbackTextHeight;
  } else {
    // Measured without hinting, so every platform plugin and hinting setting gets the same
    // base units; the controls still draw with the desktop's hinting.
    QFont unhinted = font_;
    unhinted.setHintingPreference(QFont::PreferNoHinting);
    const QFontMetrics metrics(unhinted);
    const int w = metrics.horizontalAdvance(
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    // w / 26 is twice the average width of the 52 letters, so this rounds that average half up;
    // for example, w = 338 gives 13, then 14 / 2 = 7.
    baseX_ = (w / 26 + 1) / 2;
    baseY_ = metrics.height();
  }

  window->resize(unitsToPixelsX(dialog.cx), unitsToPixelsY(dialog.cy));
  for (const TemplateItem& item : dialog.items) {
    QWidget* control = templateControl(window, item.id);
    if (!control) break;
    control->setGeometry(unitsToPixels(item.x, item.y, item.cx, item.cy));
    control->setFont(font_);
    // Kept as a guarded pointer, so undo skips a control that has since been deleted.
    placed_.append(control);
  }
}

void DialogFontScaler::undo() {
  if (window_) {
    window_->setFont(previous_);
    for (const QPointer<QWidget>& control : placed_)
      if (control) control->setFont(previous_);
  }
  placed_.clear();
  window_ = nullptr;
  dialog_ = nullptr;
  font_ = QFont();
  baseX_ = baseY_ = 0;
}

int DialogFontScaler::unitsToPixelsX(int units) const {
  // Four horizontal units per base width; for example, base 6 and 40 units give 60 px.
  return int(units * baseX_ / 4.0 + 0.5);
}
int DialogFontScaler::unitsToPixelsY(int units) const {
  // Eight vertical units per text height; for example, base 13 and 14 units give 22.75 + 0.5,
  // which is 23 px.
  return int(units * baseY_ / 8.0 + 0.5);
}
QRect DialogFontScaler::unitsToPixels(int x, int y, int cx, int cy) const {
  // Edges convert, not sizes, so controls that touch in dialog units touch in pixels.
  const int left = unitsToPixelsX(x), top = unitsToPixelsY(y);
  // For example, with base width 7 an item at x 1 with cx 2 spans pixels 2 to 5, so a neighbour at
  // x 3 starts exactly at 5; converting the size alone would give 4 and end at 6.
  return QRect(left, top, unitsToPixelsX(x + cx) - left, unitsToPixelsY(y + cy) - top);
}

}  // namespace tarvix::app
