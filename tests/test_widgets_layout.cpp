// Template 102 laid out with the template font's real metrics must fit the skin's frames.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QWidget>
#include <string>
#include <vector>

#include "app/DialogTemplates.h"
#include "app/widgets/DialogFontScaler.h"
#include "common/log.h"

using namespace tarvix::app;

namespace {

// Inclusive pixel bounds of a skin frame; controls must lie inside its two-pixel lines.
struct Frame {
  int left, top, right, bottom;
  // QRect built from two points includes both corners. For kVideoInput the inner area runs from
  // (10,257) to (151,314), which is 142x58.
  QRect inner() const { return QRect(QPoint(left + 2, top + 2), QPoint(right - 2, bottom - 2)); }
};
constexpr Frame kStatusPanel{8, 58, 791, 241};
constexpr Frame kVideoInput{8, 255, 153, 316};
constexpr Frame kAudioInput{158, 255, 594, 316};
constexpr Frame kTransferMode{599, 255, 791, 316};
constexpr Frame kPreview{8, 368, 791, 841};
// Both bounds are inclusive and are compared with QRect::bottom(), which is top plus height minus
// one.
constexpr int kImageButtonRowTop = 325, kImageButtonRowBottom = 357;
constexpr int kOsdButtonRight = 78 + 32;
constexpr int kLevelBarWidth = 15;

std::string describe(const QRect& r) {
  return "(" + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
         std::to_string(r.width()) + "x" + std::to_string(r.height()) + ")";
}

class Template102Layout : public ::testing::Test {
 protected:
  // The scaler is a member, so its changes last for the whole test; destroying a scaler gives the
  // old font back, as UndoGivesBackTheWindowsFont shows.
  void SetUp() override {
    dialog = findDialogTemplate(102);
    ASSERT_NE(dialog, nullptr);
    buildTemplateControls(&window, *dialog);
    scaler.apply(&window, *dialog, 96);
  }
  // A missing control is reported, and an empty rectangle is returned, so the calling test goes on
  // to check the rest.
  QRect geometryOf(int id) {
    QWidget* control = templateControl(&window, id);
    EXPECT_NE(control, nullptr) << id;
    return control ? control->geometry() : QRect();
  }
  void expectInside(std::initializer_list<int> ids, const Frame& frame) {
    for (int id : ids) {
      const QRect r = geometryOf(id);
      EXPECT_TRUE(frame.inner().contains(r)) << "control " << id << " at " << describe(r)
                                             << " leaves the frame " << describe(frame.inner());
    }
  }

  QWidget window;
  const DialogTemplate* dialog = nullptr;
  DialogFontScaler scaler;
};

// resolveFamily gives Calibri or, if that is absent, Carlito, and at 96 DPI the face is 15 pixels
// on both the window and its controls.
TEST_F(Template102Layout, UsesTheTemplateFaceOrItsMetricTwinAtFifteenPixels) {
  const QString family = DialogFontScaler::resolveFamily(QStringLiteral("Calibri"));
  ASSERT_FALSE(family.isEmpty()) << "neither Calibri nor Carlito is installed";
  EXPECT_EQ(QFontInfo(scaler.font()).family(), family);
  EXPECT_EQ(scaler.font().pixelSize(), 15);
  EXPECT_EQ(window.font().pixelSize(), 15);
  EXPECT_EQ(templateControl(&window, 1003)->font().pixelSize(), 15);
  // These lines only print the base units and every item's geometry for diagnosis; they assert
  // nothing.
  std::printf("base units %d x %d, client %dx%d\n", scaler.averageCharWidth(),
              scaler.textHeight(), window.width(), window.height());
  for (const TemplateItem& item : dialog->items)
    std::printf("  %5d %s\n", item.id, describe(geometryOf(item.id)).c_str());
}

TEST_F(Template102Layout, StatusTextsLieInTheStatusPanel) {
  expectInside({1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1013, 1014, 1015,
                1017, 1019, 1020, 1021, 1022, 1024, 1029},
               kStatusPanel);
}

TEST_F(Template102Layout, RadioGroupsLieInTheirFrames) {
  expectInside({33001, 33002}, kVideoInput);
  expectInside({36001, 36002, 36003, 36004, 36005}, kAudioInput);
  expectInside({31001, 31002}, kTransferMode);
}

TEST_F(Template102Layout, PreviewAreaAndLevelBarsLieInThePreviewFrame) {
  const QRect area = geometryOf(1027);
  // The area is widened by one bar width on each side; its height is unchanged.
  const QRect withBars = area.adjusted(-kLevelBarWidth, 0, kLevelBarWidth, 0);
  EXPECT_TRUE(kPreview.inner().contains(withBars))
      << describe(withBars) << " leaves " << describe(kPreview.inner());
}

TEST_F(Template102Layout, DeviceButtonsSitOnTheImageButtonRowRightOfOsd) {
  for (int id : {31003, 31004, 31005, 31006}) {
    const QRect r = geometryOf(id);
    EXPECT_GE(r.top(), kImageButtonRowTop) << id << describe(r);
    EXPECT_LE(r.bottom(), kImageButtonRowBottom) << id << describe(r);
    EXPECT_GE(r.left(), kOsdButtonRight) << id << describe(r);
  }
  // Each caption ends clear of the next button's circle: "UVC 2" must not touch "UVC 3".
  for (int id : {31003, 31004, 31005}) {
    // The caption ends at the control's left edge plus its size hint width, and at least 6 pixels
    // must remain before the next button's left edge.
    const int captionEnd = geometryOf(id).left() + templateControl(&window, id)->sizeHint().width();
    EXPECT_GE(geometryOf(id + 1).left() - captionEnd, 6) << id;
  }
}

TEST_F(Template102Layout, UndoGivesBackTheWindowsFont) {
  QWidget plain;
  // The window starts at 9 pixels, so the check after the block can tell a restored font from the
  // scaler's 15.
  QFont before = plain.font();
  before.setPixelSize(9);
  plain.setFont(before);
  buildTemplateControls(&plain, *dialog);
  {
    DialogFontScaler local;
    local.apply(&plain, *dialog, 96);
    EXPECT_EQ(plain.font().pixelSize(), 15);
  }
  EXPECT_EQ(plain.font().pixelSize(), 9);
  EXPECT_EQ(templateControl(&plain, 1003)->font().pixelSize(), 9);
}

TEST_F(Template102Layout, AMissingControlEndsTheWalk) {
  QWidget partial;
  buildTemplateControls(&partial, *dialog);
  // Deleting the tenth item stops the scaler at that item. Items before it, such as 31002, get the
  // full layout's geometry, while items after it, such as 1005, keep their unscaled geometry.
  delete templateControl(&partial, 1003);  // the tenth item
  const QRect before = templateControl(&partial, 1005)->geometry();
  DialogFontScaler local;
  local.apply(&partial, *dialog, 96);
  EXPECT_EQ(templateControl(&partial, 31002)->geometry(), geometryOf(31002));
  EXPECT_EQ(templateControl(&partial, 1005)->geometry(), before);
}

}  // namespace

namespace {

TEST(DialogFontScalerFallback, AMissingFaceGetsFixedBaseUnitsAndOneLogLine) {
  // The expected pixels fit a quarter of an average width across and an eighth of the text height
  // down, with fallback units of 8 and 18. Four units across gives 8, eight units down gives 18,
  // and the dialog's 50 units down give 112.5, expected as 113.
  static constexpr TemplateItem kItems[] = {{7, ControlKind::Static, 4, 8, 40, 8, "x", 0}};
  static constexpr DialogTemplate kMissing{900, "No Such Face Anywhere", 11, 400, false, 100, 50,
                                           kItems};
  std::vector<std::string> lines;
  // Only lines of the Log kind are kept. The observer is reset before `lines` leaves scope,
  // because the lambda holds it by reference.
  tarvix::setLogObserver([&](tarvix::LogKind kind, std::string_view line) {
    if (kind == tarvix::LogKind::Log) lines.emplace_back(line);
  });
  QWidget window;
  buildTemplateControls(&window, kMissing);
  DialogFontScaler scaler;
  scaler.apply(&window, kMissing, 96);
  // Applying twice must still log the missing face only once.
  scaler.apply(&window, kMissing, 96);
  tarvix::setLogObserver(nullptr);

  EXPECT_EQ(scaler.averageCharWidth(), DialogFontScaler::kFallbackAverageWidth);
  EXPECT_EQ(scaler.textHeight(), DialogFontScaler::kFallbackTextHeight);
  EXPECT_EQ(window.size(), QSize(200, 113));
  EXPECT_EQ(templateControl(&window, 7)->geometry(), QRect(8, 18, 80, 18));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("No Such Face Anywhere"), std::string::npos) << lines[0];
}

}  // namespace
