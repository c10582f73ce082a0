// The status panel's texts from what the device reports: the decoding cases the window and
// tarvixctl show alike.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "presentation/CheckItems.h"
#include "presentation/StatusText.h"

namespace {

TEST(StatusText, IdentityTexts) {
  struct Case {
    uint32_t firmware, vendor, product;
    const char *date, *fpga, *ids;
  } cases[] = {
      {0x0A1F0C18, 0x2E4C, 0x0151, ": 2024.12.31", ": 0A", ": 2E4C, 0151"},
      {0, 0x1D6A, 0x632A, ": 2000.00.00", ": 00", ": 1D6A, 632A"},  // a failed version read
      {0xFF0102FF, 0x9FCD, 0xCE43, ": 2255.02.01", ": FF", ": 9FCD, CE43"},
  };
  for (const Case& c : cases) {
    StatusText t = StatusText::reset();
    t.setIdentity("Maker", "Name", c.firmware, c.vendor, c.product);
    EXPECT_EQ(c.date, t[StatusText::FirmwareVersion]) << std::hex << c.firmware;
    EXPECT_EQ(c.fpga, t[StatusText::FpgaVersion]);
    EXPECT_EQ(c.ids, t[StatusText::VendorProductId]);
    EXPECT_EQ(": Maker", t[StatusText::Manufacturer]);
    EXPECT_EQ(": 48000 Hz", t[StatusText::AudioSampleRate]);
  }
}

TEST(StatusText, SignalTexts) {
  struct Case {
    VideoStatus status;
    bool interlaced;
    const char *resolution, *rate, *signal, *hdcp;
  };
  VideoStatus interlaced;
  interlaced.width = 1920;
  interlaced.height = 540;
  interlaced.frameRate = 60;
  interlaced.signalLocked = 1;
  VideoStatus hdcp;
  hdcp.width = 1280;
  hdcp.height = 720;
  hdcp.frameRate = 50;
  hdcp.signalLocked = 1;
  hdcp.hdcp = 1;
  const Case cases[] = {
      {interlaced, true, ": 1920 x 1080 i", ": 60 fps", ": Signal Lock", ": No"},
      // The status record's own interlace bit does not decide; the graph's capture format does.
      {interlaced, false, ": 1920 x 540 p", ": 60 fps", ": Signal Lock", ": No"},
      {hdcp, false, ": 1280 x 720 p", ": 50 fps", ": Signal Lock", ": Yes"},
      {VideoStatus{}, false, ": 0 x 0 p", ": 0 fps", ": No Signal", ": No"},  // a failed read
  };
  for (const Case& c : cases) {
    StatusText t = StatusText::reset();
    t.setSignal(c.status, c.interlaced);
    EXPECT_EQ(c.resolution, t[StatusText::Resolution]);
    EXPECT_EQ(c.rate, t[StatusText::FrameRate]);
    EXPECT_EQ(c.signal, t[StatusText::SignalStatus]);
    EXPECT_EQ(c.hdcp, t[StatusText::HdcpStatus]);
  }
}

TEST(StatusText, PresentedInputAndAudioCaptions) {
  VideoStatus s;
  s.signalLocked = 1;
  s.firstInputActive = 0;
  EXPECT_FALSE(presentsFirstInput(s));
  s.signalLocked = 0;  // without lock the first input is shown, whatever the flag says
  EXPECT_TRUE(presentsFirstInput(s));
  struct Case {
    int value;
    bool first;
    const char* caption;
  } cases[] = {{0, true, "HDMI"},         {0, false, "SDI"},        {1, false, "Line-in"},
               {2, true, "Mic"},          {3, false, "SDI + Line-In"}, {4, true, "HDMI + Mic"},
               {7, true, "HDMI"}};
  for (const Case& c : cases) EXPECT_EQ(c.caption, audioInputCaption(c.value, c.first)) << c.value;
}

TEST(StatusText, ResetTexts) {
  const StatusText t = StatusText::reset();
  EXPECT_EQ(": Unknown", t[StatusText::DeviceName]);
  EXPECT_EQ(": 0000.00.00", t[StatusText::FirmwareVersion]);
  EXPECT_EQ(": 00", t[StatusText::FpgaVersion]);
  EXPECT_EQ(": No", t[StatusText::HdcpStatus]);
  for (auto f : {StatusText::SignalStatus, StatusText::Resolution, StatusText::FrameRate,
                 StatusText::VendorProductId, StatusText::AudioSampleRate})
    EXPECT_EQ(": No Signal", t[f]);
}

// CHECK.ITEMS.TXT is compared with what the panel shows, in the file's forms; the window and
// tarvixctl check both compare these.
TEST(CheckItems, ThePanelTextsInTheFilesForms) {
  using tarvix::presentation::CheckItems;
  struct Case {
    const char* name;
    uint32_t firmware, vendor, product;
    int width, height, rate;
    bool interlaced;
    std::array<std::string, CheckItems::kLineCount> shown;
  } cases[] = {
      {"QX4100 USB", 0x0A1F0C18, 0x2E4C, 0x0151, 1920, 1080, 60, false,
       {"QX4100 USB", "2E4C0151", "2024.12.31", "1920x1080p", "60fps"}},
      // Interlaced: the frame height, twice the field height the device reports.
      {"  Two  Spaces ", 0x01190511, 0x0001, 0x0A0B, 1920, 540, 50, true,
       {"  Two  Spaces ", "00010A0B", "2017.05.25", "1920x1080i", "50fps"}},
      // Nothing read: the panel's starting values.
      {"", 0, 0x2E4C, 0x0151, 0, 0, 0, false, {"", "2E4C0151", "2000.00.00", "0x0p", "0fps"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatusText t = StatusText::reset();
    t.setIdentity("Maker", c.name, c.firmware, c.vendor, c.product);
    VideoStatus status;
    status.width = c.width;
    status.height = c.height;
    status.frameRate = c.rate;
    t.setSignal(status, c.interlaced);
    for (int l = 0; l < CheckItems::kLineCount; ++l)
      EXPECT_EQ(c.shown[l], CheckItems::shown(t, static_cast<CheckItems::Line>(l))) << l;
  }
}

}  // namespace
