// The image button: grey at rest, colour under the pointer of an active program, pressed one
// pixel down and right, double click as click.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QWidget>

#include "app/widgets/CButtonST.h"

using namespace tarvix::app;

namespace {

// The expected greys fit red, green and blue weights of 0.299, 0.587 and 0.114 with the fraction
// dropped: pure red gives 76.245, so 76, and pure green gives 149.685, so 149. Black and the alpha
// channel pass through unchanged.
TEST(MakeGreyIcon, UsesTheWeightedSumAndKeepsBlackAndAlpha) {
  struct Case {
    QRgb in;
    QRgb out;
  };
  const Case cases[] = {
      {qRgb(255, 0, 0), qRgb(76, 76, 76)},
      {qRgb(0, 0, 255), qRgb(29, 29, 29)},
      {qRgb(0, 255, 0), qRgb(149, 149, 149)},
      {qRgb(255, 255, 255), qRgb(255, 255, 255)},
      {qRgb(0, 0, 1), qRgb(0, 0, 0)},  // not black, but its grey rounds down to 0
      {qRgb(10, 20, 30), qRgb(18, 18, 18)},  // 11.74 + 2.99 + 3.42
      {qRgb(0, 0, 0), qRgb(0, 0, 0)},
      {qRgba(255, 0, 0, 128), qRgba(76, 76, 76, 128)},
      {qRgba(0, 0, 0, 0), qRgba(0, 0, 0, 0)},
  };
  // Each case takes one pixel of a single-row image, so one MakeGreyIcon call covers every case.
  // The straight-alpha format keeps the 128 alpha case exact on input.
  QImage colour(int(std::size(cases)), 1, QImage::Format_ARGB32);
  for (int i = 0; i < int(std::size(cases)); ++i) colour.setPixel(i, 0, cases[i].in);
  // A ratio of 2 checks that the grey copy keeps the device pixel ratio, so a high-density icon
  // keeps its logical size.
  colour.setDevicePixelRatio(2.0);
  const QImage grey = CButtonST::MakeGreyIcon(colour);
  EXPECT_EQ(grey.size(), colour.size());
  EXPECT_EQ(grey.devicePixelRatio(), 2.0);
  // Converting to straight ARGB32 lets the comparison hold whatever format MakeGreyIcon returns.
  const QImage straight = grey.convertToFormat(QImage::Format_ARGB32);
  for (int i = 0; i < int(std::size(cases)); ++i)
    EXPECT_EQ(straight.pixel(i, 0), cases[i].out) << "case " << i << " got " << std::hex
                                                 << straight.pixel(i, 0);
}

bool isRed(QRgb p) { return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60; }
// 76 is the grey that the fixture's pure red icon turns into, so an exact match tells the grey
// icon apart from anything else drawn.
bool isGrey76(QRgb p) { return qRed(p) == 76 && qGreen(p) == 76 && qBlue(p) == 76; }

// Bounding box of the pixels that pass `test`.
template <typename Test>
QRect boxOf(const QImage& image, Test test) {
  // A default QRect is null, and uniting it with a pixel gives that pixel, so the first match
  // starts the box. With no match the result stays an empty QRect, which one check relies on.
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (test(image.pixel(x, y))) box |= QRect(x, y, 1, 1);
  return box;
}

class ImageButton : public ::testing::Test {
 protected:
  void SetUp() override {
    // The icon is a transparent 16x16 square with a red 12x8 block covering x 2..13 and y 4..11.
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    for (int y = 4; y < 12; ++y)
      for (int x = 2; x < 14; ++x) icon.setPixel(x, y, qRgb(255, 0, 0));
    window.resize(100, 60);
    button = new CButtonST(&window);
    // AssignIcons returns 0 for a usable image; an empty one gives 1, as the last test shows.
    ASSERT_EQ(button->AssignIcons(icon), 0);
    button->SetImageAboveCaption(true);
    button->setGeometry(10, 10, 32, 32);
    button->AttachTooltip(QStringLiteral("Reset Device"));
  }
  // Hover depends on the window being active, so this waits up to ten seconds for activation,
  // pumping events in 50 ms slices, and fails the test otherwise.
  void activate() {
    window.show();
    window.activateWindow();
    QDeadlineTimer limit(10000);
    while (QApplication::activeWindow() != &window && !limit.hasExpired())
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(QApplication::activeWindow(), &window);
  }
  // The event goes straight to the button, with a local position and its matching global one.
  // `held` is the button state during the event, separate from the button that changed.
  void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button_ = Qt::NoButton,
             Qt::MouseButtons held = Qt::NoButton) {
    QMouseEvent event(type, QPointF(at), button->mapToGlobal(QPointF(at)), button_, held,
                      Qt::NoModifier);
    QApplication::sendEvent(button, &event);
  }
  QImage look() { return button->grab().toImage(); }

  QWidget window;
  CButtonST* button = nullptr;
  // The centre in button coordinates, since the button is 32x32.
  const QPoint centre{16, 16};
};

TEST_F(ImageButton, GreyAtRestColourUnderThePointerOfAnActiveProgram) {
  // The window has not been shown yet, so no window of this program is active.
  ASSERT_EQ(QApplication::activeWindow(), nullptr);
  mouse(QEvent::MouseMove, centre);
  EXPECT_FALSE(button->isHovered()) << "lit up while another program has the focus";

  activate();
  QImage image = look();
  EXPECT_TRUE(isGrey76(image.pixel(centre))) << std::hex << image.pixel(centre);
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 255, 255)) << "no edge at rest";
  EXPECT_EQ(image.pixel(31, 31), qRgb(255, 255, 255));
  EXPECT_EQ(button->toolTip(), QStringLiteral("Reset Device"));
  button->setFocus();
  ASSERT_TRUE(button->hasFocus());
  // An unchanged picture after setFocus() means focus set by the program draws no mark.
  EXPECT_EQ(look(), image) << "a focus rectangle was drawn";

  // A drag that started elsewhere passes over without lighting the button up.
  mouse(QEvent::MouseMove, centre, Qt::NoButton, Qt::LeftButton);
  EXPECT_FALSE(button->isHovered());

  // The same move with no button held lights the button up.
  mouse(QEvent::MouseMove, centre);
  ASSERT_TRUE(button->isHovered());
  image = look();
  EXPECT_TRUE(isRed(image.pixel(centre))) << std::hex << image.pixel(centre);
  const QRgb light = button->palette().color(QPalette::Light).rgb();
  const QRgb dark = button->palette().color(QPalette::Dark).rgb();
  EXPECT_EQ(image.pixel(0, 0), light);
  EXPECT_EQ(image.pixel(31, 31), dark);
  const QRect hoveredIcon = boxOf(image, isRed);
  // A 16x16 icon centred in 32 pixels starts at (8,8); adding the red block's offset of (2,4)
  // gives (10,12), and the size stays 12x8.
  EXPECT_EQ(hoveredIcon, QRect(10, 12, 12, 8));  // centred, 16x16 with an inset square

  mouse(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
  ASSERT_TRUE(button->isDown());
  image = look();
  // Pressing moves the whole icon one pixel right and one pixel down.
  EXPECT_EQ(boxOf(image, isRed), hoveredIcon.translated(1, 1));
  EXPECT_EQ(image.pixel(0, 0), dark) << "sunken edge";
  EXPECT_EQ(image.pixel(31, 31), light);
  mouse(QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(button, &leave);
  EXPECT_FALSE(button->isHovered());
  EXPECT_EQ(boxOf(look(), isRed), QRect());
  // After leaving, the grey icon sits exactly where the colour one was, with no red left.
  EXPECT_EQ(boxOf(look(), isGrey76), hoveredIcon);
}

TEST_F(ImageButton, ADoubleClickCountsAsASecondClick) {
  activate();
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  mouse(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
  // A double click arrives as press, release, double-click, release. Expecting two clicks means
  // the double-click event is treated as a second press.
  mouse(QEvent::MouseButtonDblClick, centre, Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(clicks, 2);
}

TEST_F(ImageButton, DisablingOrDeactivatingDropsTheHover) {
  activate();
  mouse(QEvent::MouseMove, centre);
  ASSERT_TRUE(button->isHovered());
  button->setEnabled(false);
  EXPECT_FALSE(button->isHovered());
  button->setEnabled(true);
  mouse(QEvent::MouseMove, centre);
  ASSERT_TRUE(button->isHovered());
  // (40,40) is outside the 32x32 button, so a move alone must clear the hover.
  mouse(QEvent::MouseMove, QPoint(40, 40));  // outside, without a leave notification
  EXPECT_FALSE(button->isHovered());
}

// The button here has no parent and is never shown, because icon assignment needs neither.
TEST(ImageButtonIcons, AnEmptyImageLeavesTheButtonWithout) {
  CButtonST button;
  QImage icon(8, 8, QImage::Format_ARGB32);
  icon.fill(Qt::blue);
  EXPECT_EQ(button.AssignIcons(icon), 0);
  EXPECT_FALSE(button.greyImage().isNull());
  EXPECT_EQ(button.AssignIcons(QImage()), 1);
  EXPECT_TRUE(button.colourImage().isNull());
  EXPECT_TRUE(button.greyImage().isNull());
}

}  // namespace

namespace {

// Whoever moves with Tab sees where the focus is; a click or the program's own focus leaves the
// flat look alone.
TEST_F(ImageButton, FocusIsShownOnlyWhenItCameFromTheKeyboard) {
  // Tab focus policy does not stop setFocus(), so each reason below can be set from code.
  button->setFocusPolicy(Qt::TabFocus);
  activate();
  const QImage rest = look();
  const struct Case {
    Qt::FocusReason reason;
    bool shown;
  } cases[] = {{Qt::TabFocusReason, true},
               {Qt::BacktabFocusReason, true},
               {Qt::MouseFocusReason, false},
               {Qt::OtherFocusReason, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Clearing first makes each setFocus() deliver a fresh focus-in that carries this case's
    // reason.
    button->clearFocus();
    button->setFocus(c.reason);
    ASSERT_TRUE(button->hasFocus());
    EXPECT_EQ(look() != rest, c.shown);
    button->clearFocus();
    EXPECT_EQ(look(), rest) << "the mark stays after the focus left";
  }
}

}  // namespace
