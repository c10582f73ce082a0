#pragma once
// The program's pictures are SVG resources (":/images/NAME.svg"); they are rendered at the
// screen's device pixel ratio so that they stay sharp on HiDPI screens while the layout keeps
// its logical pixel sizes.

#include <QImage>
#include <QSize>
#include <QString>

namespace tarvix::app {

// Renders `resource` to an ARGB image of logicalSize x devicePixelRatio pixels whose
// devicePixelRatio is set, so that it paints at logicalSize. A null image when the resource
// is missing or not a valid SVG.
QImage renderSvg(const QString& resource, QSize logicalSize, qreal devicePixelRatio = 1.0);
// The program's own picture `name` (":/images/<name>.svg").
QImage renderImage(const char* name, QSize logicalSize, qreal devicePixelRatio = 1.0);

}  // namespace tarvix::app
