/*
 * Renders an SVG resource into a transparent premultiplied image of ceil(logical size x ratio)
 * pixels and marks it with that ratio so it paints at its logical size; renderImage turns a
 * picture name into its resource path.
 */
#include "app/widgets/Images.h"

#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

namespace tarvix::app {

QImage renderSvg(const QString& resource, QSize logicalSize, qreal devicePixelRatio) {
  if (logicalSize.isEmpty() || devicePixelRatio <= 0) return {};
  QSvgRenderer renderer(resource);
  if (!renderer.isValid()) return {};
  // Rounded up, so 25 px at ratio 1.25 becomes 32 pixels and is never short by one.
  const QSize pixels(int(std::ceil(logicalSize.width() * devicePixelRatio)),
                     int(std::ceil(logicalSize.height() * devicePixelRatio)));
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The painter lives in its own block, so painting is finished before the ratio is set and the
    // image is returned.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
  }
  image.setDevicePixelRatio(devicePixelRatio);
  return image;
}

QImage renderImage(const char* name, QSize logicalSize, qreal devicePixelRatio) {
  return renderSvg(QStringLiteral(":/images/%1.svg").arg(QLatin1String(name)), logicalSize,
                   devicePixelRatio);
}

}  // namespace tarvix::app
