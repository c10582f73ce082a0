// Placeholder bodies; the measured layout replaces them.
#include "app/widgets/DialogFontScaler.h"

namespace tarvix::app {

void DialogFontScaler::apply(QWidget* window, const DialogTemplate& dialog, int) {
  window_ = window;
  dialog_ = &dialog;
  baseX_ = 6;
  baseY_ = 14;
  window->resize(unitsToPixelsX(dialog.cx), unitsToPixelsY(dialog.cy));
  for (const TemplateItem& item : dialog.items)
    if (QWidget* c = templateControl(window, item.id)) c->setGeometry(unitsToPixels(item.x, item.y, item.cx, item.cy));
}
void DialogFontScaler::undo() { window_ = nullptr; dialog_ = nullptr; }
int DialogFontScaler::unitsToPixelsX(int units) const { return int(units * baseX_ / 4.0 + 0.5); }
int DialogFontScaler::unitsToPixelsY(int units) const { return int(units * baseY_ / 8.0 + 0.5); }
QRect DialogFontScaler::unitsToPixels(int x, int y, int cx, int cy) const {
  return QRect(unitsToPixelsX(x), unitsToPixelsY(y), unitsToPixelsX(cx), unitsToPixelsY(cy));
}

}  // namespace tarvix::app
