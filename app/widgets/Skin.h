#pragma once
// The window shape and background from a skin image.

#include <QImage>
#include <QRegion>

class QPainter;

namespace tarvix::app {

// The union of the image's pixels that are not pure white, as row runs batched 2000 at a
// time; an empty region for a null image.
QRegion CreateSkinRegion(const QImage& skin);
// Paints the skin at 0,0 in its own (device-independent) size; a null image draws nothing.
void DrawSkinBitmap(const QImage& skin, QPainter& painter);

}  // namespace tarvix::app
