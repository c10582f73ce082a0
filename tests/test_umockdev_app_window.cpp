// The main window's discovery over the real platform layer, in a umockdev testbed, on Qt's
// offscreen platform: what a user with two cards sees first.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <cstdlib>
#include <string>

#include "app/CMyTarvixDlg.h"
#include "app/widgets/DialogTemplate.h"
#include "emulator/EmulatedDevice.h"
#include "support/TempDir.h"
#include "support/umockdev/Testbed.h"

namespace {

using tarvix::app::CMyTarvixDlg;
using tarvix::test::CardLayout;
using tarvix::test::Testbed;
namespace app = tarvix::app;

CardLayout card(const std::string& port, const std::string& serial, int node, const std::string& product) {
  CardLayout c;
  c.port = port;
  c.serial = serial;
  c.video = node;
  c.soundCard = node + 1;
  c.hidraw = node;
  c.product = product;
  return c;
}

TEST(RealLayerWindow, TwoCardsAreFoundAndEachOpensAsItself) {
  std::string why;
  if (!Testbed::available(why)) GTEST_SKIP() << "umockdev cannot run here: " << why;
  tarvix::test::TempDir runtime("tarvix-runtime"), state("tarvix-state");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
  Testbed bed;
  // Numbered against port order, as after a replug.
  const auto a = bed.addCard(card("1-2", "S1", 1, "Card A"));
  const auto b = bed.addCard(card("1-3", "S2", 0, "Card B"));

  CMyTarvixDlg window;
  window.OnTimer(0);
  ASSERT_NE(window.connection(), nullptr);
  window.OnTimer(1);
  EXPECT_EQ(window.controlText(app::IDC_DEVICE_NAME), ": Card A");
  EXPECT_EQ(window.controlText(app::IDC_FIRMWARE_VERSION), ": 2024.12.31");
  EXPECT_FALSE(a->traffic().reports.empty());
  EXPECT_TRUE(window.control(app::IDC_UVC1)->toolTip().contains("Card A"));
  EXPECT_TRUE(window.control(app::IDC_UVC1 + 1)->toolTip().contains("Card B"));

  static_cast<QAbstractButton*>(window.control(app::IDC_UVC1 + 1))->click();
  window.OnTimer(1);  // idles until discovery has opened the card chosen
  window.OnTimer(0);
  ASSERT_NE(window.connection(), nullptr);
  window.OnTimer(1);
  EXPECT_EQ(window.controlText(app::IDC_DEVICE_NAME), ": Card B");
  EXPECT_FALSE(b->traffic().reports.empty());
}

}  // namespace
