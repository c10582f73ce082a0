#pragma once
// The program's pictures, drawn as SVG and rendered at the screen's device pixel ratio so they
// stay sharp on HiDPI screens.

#include <QImage>
#include <QSize>

namespace tarvix::app {

// ":/images/<name>.svg" rendered to `logical` size times `dpr` pixels, with that device pixel
// ratio set; a null image when the resource is missing.
QImage renderImage(const char* name, QSize logical, qreal dpr = 1.0);

}  // namespace tarvix::app
