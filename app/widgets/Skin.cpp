// Placeholder bodies; the skin mechanism replaces them.
#include "app/widgets/Skin.h"

#include <QPainter>

namespace tarvix::app {

QRegion CreateSkinRegion(const QImage& skin) { return skin.isNull() ? QRegion() : QRegion(skin.rect()); }
void DrawSkinBitmap(const QImage& skin, QPainter& painter) {
  if (!skin.isNull()) painter.drawImage(0, 0, skin);
}

}  // namespace tarvix::app
