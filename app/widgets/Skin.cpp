#include "app/widgets/Skin.h"

#include <QPainter>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <vector>

namespace tarvix::app {
namespace {

constexpr int kRectsPerBatch = 2000;

bool isWhite(QRgb pixel) {
  return qRed(pixel) == 255 && qGreen(pixel) == 255 && qBlue(pixel) == 255;
}

// Collects row runs and unions them into the result a batch at a time: one region built from
// thousands of sorted rectangles at once is cheap, thousands of single unions are not.
class RunCollector {
 public:
  RunCollector() { rects_.reserve(kRectsPerBatch); }
  void add(int x0, int x1, int y) {
    rects_.emplace_back(QPoint(x0, y), QPoint(x1 - 1, y));
    if (int(rects_.size()) == kRectsPerBatch) flush();
  }
  QRegion finish() {
    flush();
    return std::move(result_);
  }

 private:
  void flush() {
    if (rects_.empty()) return;
    // Runs arrive sorted by row, then column, one pixel tall and never touching: the banded
    // form setRects requires.
    QRegion batch;
    batch.setRects(rects_.data(), int(rects_.size()));
    result_ = result_.united(batch);
    rects_.clear();
  }
  std::vector<QRect> rects_;
  QRegion result_;
};

}  // namespace

QRegion CreateSkinRegion(const QImage& skin) {
  if (skin.isNull()) return {};
  const QImage image = skin.convertToFormat(QImage::Format_ARGB32);
  if (image.isNull()) return {};
  const int width = image.width(), height = image.height();
  const qreal ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;

  RunCollector runs;
  if (ratio == 1.0) {
    for (int y = 0; y < height; ++y) {
      const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      int x = 0;
      while (x < width) {
        while (x < width && isWhite(row[x])) ++x;
        const int x0 = x;
        while (x < width && !isWhite(row[x])) ++x;
        if (x > x0) runs.add(x0, x, y);
      }
    }
    return runs.finish();
  }

  // Mark every logical pixel that a non-white physical pixel touches, then take the runs of
  // the logical rows. Physical pixel p spans logical [p / ratio, (p + 1) / ratio).
  const int logicalWidth = int(std::ceil(width / ratio));
  const int logicalHeight = int(std::ceil(height / ratio));
  auto first = [ratio](int p) { return int(std::floor(p / ratio)); };
  auto last = [ratio](int p, int limit) {
    return std::min(limit - 1, int(std::ceil((p + 1) / ratio)) - 1);
  };
  std::vector<unsigned char> covered(size_t(logicalWidth) * size_t(logicalHeight), 0);
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    const int ly0 = first(y), ly1 = last(y, logicalHeight);
    for (int x = 0; x < width; ++x) {
      if (isWhite(row[x])) continue;
      const int lx0 = first(x), lx1 = last(x, logicalWidth);
      for (int ly = ly0; ly <= ly1; ++ly)
        std::fill(covered.begin() + ptrdiff_t(ly) * logicalWidth + lx0,
                  covered.begin() + ptrdiff_t(ly) * logicalWidth + lx1 + 1, 1);
    }
  }
  for (int ly = 0; ly < logicalHeight; ++ly) {
    const unsigned char* row = covered.data() + size_t(ly) * size_t(logicalWidth);
    int x = 0;
    while (x < logicalWidth) {
      while (x < logicalWidth && !row[x]) ++x;
      const int x0 = x;
      while (x < logicalWidth && row[x]) ++x;
      if (x > x0) runs.add(x0, x, ly);
    }
  }
  return runs.finish();
}

void DrawSkinBitmap(const QImage& skin, QPainter& painter) {
  if (!skin.isNull()) painter.drawImage(QPointF(0, 0), skin);
}

}  // namespace tarvix::app
