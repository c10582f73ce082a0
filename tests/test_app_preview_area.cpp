// The preview area in a window: while the window is minimised or the area hidden, the card's
// frames are counted but none is drawn; the picture is back once it can be seen again.

#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app/PreviewArea.h"
#include "preview/CAnalogDeviceVideoGraph.h"
#include "preview/PreviewMeters.h"
#include "support/EmulatorFixture.h"

namespace {

// Counts what reaches the area from the graph.
class CountedArea : public tarvix::app::PreviewArea {
 public:
  using PreviewArea::PreviewArea;
  // Counts every frame the graph hands to the area, then passes it on unchanged so the area still
  // decides whether to draw it.
  void presentSharedFrame(std::shared_ptr<const uint8_t> pixels, int width, int height,
                          int stride) override {
    frames.fetch_add(1);
    PreviewArea::presentSharedFrame(std::move(pixels), width, height, stride);
  }
  std::atomic<int> frames{0};
};

// Pumps the Qt event loop about every 5 ms until the condition holds or the time runs out, then
// checks once more so a condition met at the deadline still counts.
bool spinUntil(const std::function<bool()>& condition, int ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents();
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// The condition is never true, so this only pumps events for the given time.
void spinFor(int ms) {
  spinUntil([] { return false; }, ms);
}

class PreviewAreaSeen : public tarvix::test::EmulatorTest {};

TEST_F(PreviewAreaSeen, NothingIsDrawnWhileNobodyCanSeeThePreview) {
  struct Case {
    const char* what;
    std::function<void(QWidget& window, QWidget& area)> hide, show;
  };
  // The cases run in order on one window, so each show must leave the area visible again for the
  // next hide.
  const Case cases[] = {
      {"window minimised", [](QWidget& w, QWidget&) { w.showMinimized(); },
       [](QWidget& w, QWidget&) { w.showNormal(); }},
      {"area hidden", [](QWidget&, QWidget& a) { a.hide(); }, [](QWidget&, QWidget& a) { a.show(); }},
      {"window hidden", [](QWidget& w, QWidget&) { w.hide(); }, [](QWidget& w, QWidget&) { w.show(); }},
  };
  QWidget window;
  window.resize(760, 440);
  auto* area = new CountedArea(&window);
  (new QVBoxLayout(&window))->addWidget(area);
  window.show();
  // The graph starts only once the area reports itself visible.
  ASSERT_TRUE(spinUntil([&] { return area->previewVisible(); }));

  PreviewMeters meters;
  CAnalogDeviceVideoGraph graph;
  wchar_t name[256] = L"QX4100 USB";
  // meters.frameCounter counts the card's frames apart from what the area draws, so frames can go
  // on being counted while none is drawn.
  ASSERT_EQ(1, graph.Create(name, 0, area->owner(), OnVideoFrame, &meters));
  ASSERT_EQ(1, graph.Run());
  ASSERT_TRUE(spinUntil([&] { return area->frames.load() > 5; }));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.hide(window, *area);
    ASSERT_TRUE(spinUntil([&] { return !area->previewVisible(); }));
    spinFor(100);  // a frame already past the gate may still arrive
    // For example, with 40 drawn and 200 counted, the wait runs until more than 230 are counted,
    // and the drawn count must still be 40.
    const int drawn = area->frames.load();
    const uint32_t counted = meters.frameCounter.load();
    ASSERT_TRUE(spinUntil([&] { return meters.frameCounter.load() > counted + 30; }));
    EXPECT_EQ(drawn, area->frames.load());

    c.show(window, *area);
    // Any single new frame drawn shows the picture is back.
    EXPECT_TRUE(spinUntil([&] { return area->frames.load() > drawn; }));
  }
  graph.Close(false);
}

}  // namespace
