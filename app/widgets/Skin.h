#pragma once
// The window shape and background from a skin image.

#include <QImage>
#include <QRegion>

class QPainter;

namespace tarvix::app {

// The union of the image's pixels that are not pure white, as row runs batched 2000 at a
// time; an empty region for a null image. The region is in logical (device-independent)
// pixels, as QWidget::setMask takes it: for an image with a device pixel ratio above 1 every
// physical pixel is examined, and a logical pixel belongs to the region when any physical
// pixel it covers is not white, so no visible part of the skin is ever cut away.
QRegion CreateSkinRegion(const QImage& skin);
// Paints the skin at 0,0 in its own (device-independent) size; a null image draws nothing.
void DrawSkinBitmap(const QImage& skin, QPainter& painter);

}  // namespace tarvix::app
