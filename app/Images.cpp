/*
 * Loads the named SVG resource and rasterises it into a transparent, premultiplied ARGB image
 * whose pixel size matches the given device pixel ratio.
 */
#include "app/Images.h"

#include <QPainter>
#include <QSvgRenderer>
#include <cmath>

namespace tarvix::app {

QImage renderImage(const char* name, QSize logical, qreal dpr) {
  QSvgRenderer renderer(QStringLiteral(":/images/%1.svg").arg(QLatin1String(name)));
  if (!renderer.isValid()) return {};
  if (dpr <= 0) dpr = 1.0;
  // Rounded up so a fractional size is not cut short: 15 logical pixels at ratio 1.5 give 23.
  const QSize pixels(static_cast<int>(std::ceil(logical.width() * dpr)),
                     static_cast<int>(std::ceil(logical.height() * dpr)));
  QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
  }
  image.setDevicePixelRatio(dpr);
  return image;
}

}  // namespace tarvix::app
