// The text progress bar: text colour split exactly at the bar's edge, no needless repaints.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <algorithm>
#include <set>

#include "app/widgets/CTextProgressCtrl.h"

using namespace tarvix::app;

namespace {

const QColor kBar(0, 0, 200), kEmpty(230, 230, 230), kTextOverBar(255, 255, 0),
    kTextOverEmpty(200, 0, 0);

// Counts the paint events a widget receives, as the windowing system delivers them.
class PaintCounter : public QObject {
 public:
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++count;
    return false;
  }
};

class TextProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    bar.resize(200, 24);
    QFont font = bar.font();
    font.setPixelSize(20);
    font.setStyleStrategy(QFont::NoAntialias);  // exact colours to sample
    bar.setFont(font);
    bar.SetBarColour(kBar);
    bar.SetBgColour(kEmpty);
    bar.SetTextBkColour(kTextOverBar);
    bar.SetTextForeColour(kTextOverEmpty);
  }
  CTextProgressCtrl bar;
};

TEST_F(TextProgress, TextChangesColourExactlyAtTheBarEdge) {
  bar.SetWindowText(QStringLiteral("MMMMMMMMMMMM"));
  bar.SetPos(50);
  ASSERT_EQ(bar.filledWidth(), 100);
  const QImage image = bar.grab().toImage();
  std::set<QRgb> left, right;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x)
      (x < 100 ? left : right).insert(image.pixel(x, y) & 0xFFFFFF);
  }
  EXPECT_EQ(left, (std::set<QRgb>{kBar.rgb() & 0xFFFFFF, kTextOverBar.rgb() & 0xFFFFFF}));
  EXPECT_EQ(right, (std::set<QRgb>{kEmpty.rgb() & 0xFFFFFF, kTextOverEmpty.rgb() & 0xFFFFFF}));
}

// Light text chosen for a light fill, as the maintenance window's grey over the highlight blue
// was: whatever colours a window asks for, the text can be read on both parts.
TEST_F(TextProgress, TextStaysReadableOverEitherPart) {
  const QColor blue(0x30, 0x8C, 0xC6), lightGrey(0xF0, 0xF0, 0xF0);
  bar.SetBarColour(blue);
  bar.SetBgColour(lightGrey);
  bar.SetTextBkColour(lightGrey);   // too pale over the fill
  bar.SetTextForeColour(Qt::black);
  bar.SetWindowText(QStringLiteral("MMMMMMMMMMMMMMMMMM"));
  bar.SetPos(50);
  const QImage image = bar.grab().toImage();
  double worstOverBar = 100, worstOverEmpty = 100;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      const bool onBar = x < bar.filledWidth();
      const QColor ground = onBar ? blue : lightGrey;
      if (pixel.rgb() == ground.rgb()) continue;
      (onBar ? worstOverBar : worstOverEmpty) =
          std::min(onBar ? worstOverBar : worstOverEmpty, CTextProgressCtrl::contrast(pixel, ground));
    }
  EXPECT_GE(worstOverBar, 4.5);
  EXPECT_GE(worstOverEmpty, 4.5);
  EXPECT_LT(worstOverBar, 100) << "no text drawn over the bar";
}

TEST_F(TextProgress, ShowsItsTextOrThePercentage) {
  struct Case {
    int lower, upper, position;
    const char* text;
    bool show;
    const char* expected;
    int filled;
  };
  const Case cases[] = {
      {0, 100, 37, "", true, "37%", 74},
      {0, 100, 37, "Erasing", true, "Erasing", 74},
      {0, 100, 37, "", false, "", 74},
      {50, 150, 75, "", true, "25%", 50},
      {0, 3, 2, "", true, "66%", 133},
      {10, 10, 10, "", true, "", 0},  // an empty range draws nothing
  };
  for (const Case& c : cases) {
    bar.SetRange(c.lower, c.upper);
    bar.SetWindowText(QString::fromUtf8(c.text));
    bar.SetShowText(c.show);
    bar.SetPos(c.position);
    EXPECT_EQ(bar.displayedText(), QString::fromUtf8(c.expected)) << c.position;
    EXPECT_EQ(bar.filledWidth(), c.filled) << c.position;
  }
}

TEST_F(TextProgress, RepaintsOnlyWhenWhatItShowsChanges) {
  PaintCounter paints;
  bar.installEventFilter(&paints);
  bar.show();
  bar.SetWindowText(QStringLiteral("Downloading"));
  bar.SetPos(10);  // 20 px
  QApplication::processEvents();
  const int painted = paints.count;
  struct Step {
    int position;
    bool repaints;
  };
  // 200 px for 100 steps: every position moves the edge by two pixels.
  const Step steps[] = {{10, false}, {11, true}, {11, false}, {100, true}, {0, true}};
  int expected = painted;
  for (const Step& s : steps) {
    bar.SetPos(s.position);
    QApplication::processEvents();
    expected += s.repaints ? 1 : 0;
    EXPECT_EQ(paints.count, expected) << s.position;
  }

  // A 1000-step range on 200 px: positions 500..504 share the edge at 100 px.
  bar.SetRange(0, 1000);
  bar.SetPos(500);
  QApplication::processEvents();
  const int before = paints.count;
  for (int p = 501; p < 505; ++p) bar.SetPos(p);
  QApplication::processEvents();
  EXPECT_EQ(paints.count, before);
  EXPECT_EQ(bar.GetPos(), 504);

  // A narrow bar keeps its edge over several positions; the percentage it prints must not go
  // stale, a text of its own does not change.
  bar.resize(15, 24);
  bar.SetRange(0, 100);
  bar.SetWindowText(QString());
  bar.SetPos(50);  // 7 px, "50%"
  QApplication::processEvents();
  const int narrow = paints.count;
  EXPECT_EQ(bar.SetPos(51), 50);  // 7 px, "51%"
  QApplication::processEvents();
  EXPECT_EQ(paints.count, narrow + 1);
  bar.SetWindowText(QStringLiteral("L"));
  QApplication::processEvents();
  const int ownText = paints.count;
  bar.SetPos(52);
  QApplication::processEvents();
  EXPECT_EQ(paints.count, ownText);
}

}  // namespace
