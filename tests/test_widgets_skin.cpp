// The window shape cut from a skin image, and the skin picture itself.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <string>

#include "app/widgets/Images.h"
#include "app/widgets/Skin.h"

using namespace tarvix::app;

namespace {

QImage grey(int w, int h, qreal ratio = 1.0) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor(0xE2, 0xE2, 0xE2));
  image.setDevicePixelRatio(ratio);
  return image;
}

// Regions compare as pixel sets: equal areas may be split into rectangles differently.
::testing::AssertionResult sameArea(const QRegion& actual, const QRegion& expected) {
  if (actual.xored(expected).isEmpty()) return ::testing::AssertionSuccess();
  auto show = [](const QRegion& r) {
    std::string s;
    for (const QRect& q : r)
      s += " (" + std::to_string(q.x()) + "," + std::to_string(q.y()) + " " +
           std::to_string(q.width()) + "x" + std::to_string(q.height()) + ")";
    return s.empty() ? std::string(" empty") : s;
  };
  return ::testing::AssertionFailure() << "region" << show(actual) << " is not" << show(expected);
}

// The region as a set of pixels, built the slow obvious way.
QRegion pixelsNotWhite(const QImage& image) {
  QRegion region;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if ((image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) region += QRect(x, y, 1, 1);
  return region;
}

TEST(CreateSkinRegion, CutsWhitePixelsOut) {
  struct Case {
    const char* name;
    QImage image;
    QRegion expected;
  };
  QImage whiteFirstRow = grey(6, 4);
  for (int x = 0; x < 6; ++x) whiteFirstRow.setPixel(x, 0, 0xFFFFFFFF);
  QImage holes = grey(6, 4);
  holes.setPixel(0, 0, 0xFFFFFFFF);
  holes.setPixel(3, 2, 0xFFFFFFFF);
  holes.setPixel(5, 3, 0xFFFFFFFF);
  QImage nearWhite = grey(3, 1);
  nearWhite.setPixel(1, 0, 0xFFFFFFFE);  // one channel off white stays
  QImage allWhite = grey(3, 3);
  allWhite.fill(Qt::white);

  const Case cases[] = {
      {"no white", grey(7, 5), QRegion(0, 0, 7, 5)},
      {"white first row", whiteFirstRow, QRegion(0, 1, 6, 3)},
      {"white pixels", holes,
       QRegion(0, 0, 6, 4) - QRegion(0, 0, 1, 1) - QRegion(3, 2, 1, 1) - QRegion(5, 3, 1, 1)},
      {"near white", nearWhite, QRegion(0, 0, 3, 1)},
      {"all white", allWhite, QRegion()},
      {"null image", QImage(), QRegion()},
  };
  for (const Case& c : cases) {
    const QRegion region = CreateSkinRegion(c.image);
    EXPECT_TRUE(sameArea(region, c.expected)) << c.name;
    if (c.name == std::string("white first row")) {
      EXPECT_EQ(region.boundingRect().top(), 1);
    }
  }
}

TEST(CreateSkinRegion, ManyRunsAreAllKept) {
  // A checkerboard of 80x60 has 2400 one-pixel runs: more than one batch.
  QImage board = grey(80, 60);
  for (int y = 0; y < 60; ++y)
    for (int x = (y & 1); x < 80; x += 2) board.setPixel(x, y, 0xFFFFFFFF);
  const QRegion region = CreateSkinRegion(board);
  EXPECT_TRUE(sameArea(region, pixelsNotWhite(board)));
  EXPECT_EQ(region.rectCount(), 2400);
}

TEST(CreateSkinRegion, HighDensityImageGivesALogicalRegion) {
  // 2x image: logical pixel (1,1) is all white and is cut; logical (0,0) has one white
  // physical pixel out of four and stays, so nothing the skin draws is cut away.
  QImage image = grey(8, 6, 2.0);
  image.setPixel(0, 0, 0xFFFFFFFF);
  for (int y = 2; y < 4; ++y)
    for (int x = 2; x < 4; ++x) image.setPixel(x, y, 0xFFFFFFFF);
  EXPECT_TRUE(sameArea(CreateSkinRegion(image), QRegion(0, 0, 4, 3) - QRegion(1, 1, 1, 1)));

  // 1.5x: 6x6 physical pixels are 4x4 logical. Physical row 0 lies in logical row 0, physical
  // row 1 straddles logical rows 0 and 1: a white row 0 alone cuts nothing.
  QImage fractional = grey(6, 6, 1.5);
  for (int x = 0; x < 6; ++x) fractional.setPixel(x, 0, 0xFFFFFFFF);
  EXPECT_TRUE(sameArea(CreateSkinRegion(fractional), QRegion(0, 0, 4, 4)));
  for (int x = 0; x < 6; ++x) fractional.setPixel(x, 1, 0xFFFFFFFF);
  EXPECT_TRUE(sameArea(CreateSkinRegion(fractional), QRegion(0, 1, 4, 3)));
}

TEST(DrawSkinBitmap, PaintsAtLogicalSize) {
  QImage skin = grey(8, 8, 2.0);
  skin.setPixel(7, 7, qRgb(255, 0, 0));
  QImage target(10, 10, QImage::Format_RGB32);
  target.fill(Qt::black);
  QPainter painter(&target);
  DrawSkinBitmap(skin, painter);
  DrawSkinBitmap(QImage(), painter);
  painter.end();
  EXPECT_EQ(target.pixel(0, 0), qRgb(0xE2, 0xE2, 0xE2));
  EXPECT_EQ(target.pixel(4, 4), qRgb(0, 0, 0));  // 8 physical pixels are 4 logical ones
}

// The skin picture: the areas and colours the window's layout is made for.
TEST(SkinPicture, HasTheDesignedAreasAndNoWhite) {
  for (qreal ratio : {1.0, 2.0}) {
    const QImage skin = renderSvg(QStringLiteral(":/images/skin131.svg"), QSize(800, 850), ratio);
    ASSERT_FALSE(skin.isNull());
    EXPECT_EQ(skin.deviceIndependentSize(), QSizeF(800, 850));
    EXPECT_EQ(skin.size(), QSize(800, 850) * ratio);
    EXPECT_TRUE(sameArea(CreateSkinRegion(skin), QRegion(0, 0, 800, 850))) << ratio;
  }
  const QImage skin = renderSvg(QStringLiteral(":/images/skin131.svg"), QSize(800, 850), 1.0);
  struct Sample {
    int x, y;
    QRgb colour;
  };
  const QRgb band = qRgb(0xB7, 0xB7, 0xB7), background = qRgb(0xE2, 0xE2, 0xE2),
             frame = qRgb(0x99, 0x99, 0x99);
  const Sample samples[] = {
      {0, 0, band},          {799, 49, band},       {5, 25, band},
      {0, 50, background},   {799, 849, background}, {400, 52, background},
      {8, 150, frame},       {9, 150, frame},        {10, 150, background},
      {791, 150, frame},     {789, 150, background}, {400, 241, frame},
      {400, 239, background}, {400, 242, background}, {153, 300, frame},
      {155, 300, background}, {158, 300, frame},      {594, 300, frame},
      {599, 300, frame},     {400, 316, frame},      {400, 341, background},
      {8, 600, frame},       {400, 841, frame},      {400, 842, background},
      {400, 600, background},
  };
  for (const Sample& s : samples)
    EXPECT_EQ(skin.pixel(s.x, s.y) & 0xFFFFFF, s.colour & 0xFFFFFF)
        << s.x << "," << s.y << " is " << std::hex << skin.pixel(s.x, s.y);
}

TEST(Images, EveryPictureRendersAtItsSize) {
  struct Picture {
    const char* name;
    QSize size;
  };
  const Picture pictures[] = {{"icon128", {32, 32}},   {"hdmi129", {180, 120}},
                              {"sdi130", {180, 120}},  {"wrench133", {32, 32}},
                              {"reset134", {32, 32}},  {"close135", {16, 16}},
                              {"minimise136", {16, 16}}, {"save139", {24, 24}},
                              {"osd142", {32, 32}}};
  for (const Picture& p : pictures) {
    const QImage image =
        renderSvg(QStringLiteral(":/images/%1.svg").arg(p.name), p.size, 1.5);
    ASSERT_FALSE(image.isNull()) << p.name;
    EXPECT_EQ(image.deviceIndependentSize(), QSizeF(p.size)) << p.name;
    EXPECT_EQ(image.size(), QSize(p.size.width() * 3 / 2, p.size.height() * 3 / 2)) << p.name;
  }
  EXPECT_TRUE(renderSvg(QStringLiteral(":/images/none.svg"), QSize(8, 8), 1.0).isNull());
}

}  // namespace
