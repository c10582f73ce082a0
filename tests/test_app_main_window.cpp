// The main window's controller against the emulator, on Qt's offscreen platform. Timers are
// triggered from the test; hot-plug goes through the real monitor and socket notifier.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QImage>
#include <QProgressBar>
#include <QTextDocument>
#include <QToolTip>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <limits>

#include "app/CMyTarvixApp.h"
#include "app/CMyTarvixDlg.h"
#include "app/PreviewArea.h"
#include "app/widgets/CColorStaticST.h"
#include "control/MyUVCControl.h"
#include "control/TxuvcApi.h"
#include "emulator/EmulatedMedia.h"
#include "platform/media/MediaGraph.h"
#include "platform/os/NamedLock.h"
#include "platform/ui/QuitSignals.h"
#include "platform/ui/UserDialogs.h"
#include "platform/ui/WindowTimers.h"
#include "platform/usb/HotplugMonitor.h"
#include "presentation/StatusText.h"
#include "link/ProtocolWait.h"
#include "support/EmulatorFixture.h"
#include "support/TempDir.h"
#include "support/qt/QtWait.h"

namespace {

using tarvix::app::CMyTarvixDlg;
namespace app = tarvix::app;

using tarvix::test::waitUntil;

// A source's mode as the card sees it: height is the field height when interlaced.
tarvix::emu::SignalState signalMode(uint16_t width, uint16_t height, uint8_t rate, bool interlaced) {
  tarvix::emu::SignalState s;
  s.width = width;
  s.height = height;
  s.frameRate = rate;
  s.interlaced = interlaced;
  return s;
}

// Records what the window tells the user instead of showing boxes nobody can answer.
class RecordedDialogs : public tarvix::platform::UserDialogs {
 public:
  void message(QWidget*, const QString& text, const QString&) override { said.push_back(text); }
  bool confirm(QWidget*, const QString& text, const QString&, const QString&) override {
    said.push_back(text);
    return false;
  }
  QString openFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  std::vector<QString> said;
};

class MainWindow : public tarvix::test::EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    tarvix::platform::setUserDialogs(&dialogs);
    tarvix::link::setProtocolWait([](int) {});  // the emulated card settles at once
    // Device locks of our own: other tests' emulated devices sit at the same USB port.
    savedRuntime_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    for (int n : emulator.numbers()) dev(n)->setResetDelay(std::chrono::milliseconds(50));
    captureLines();
  }
  void TearDown() override {
    dlg.reset();
    tarvix::platform::setUserDialogs(nullptr);
    tarvix::link::setProtocolWait(nullptr);
    if (savedRuntime_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", savedRuntime_.c_str(), 1);
    EmulatorTest::TearDown();
  }
  CMyTarvixDlg& window() {
    if (!dlg) dlg = std::make_unique<CMyTarvixDlg>();
    return *dlg;
  }
  QString text(int id) { return window().controlText(id); }
  bool visible(int id) { return !window().control(id)->isHidden(); }
  bool enabled(int id) { return window().control(id)->isEnabled(); }
  bool checked(int id) {
    return static_cast<QAbstractButton*>(window().control(id))->isChecked();
  }
  void click(int id) { static_cast<QAbstractButton*>(window().control(id))->click(); }
  int addDevice(const std::string& serial = {}) {
    tarvix::emu::DeviceIdentity id;
    id.usbSerial = serial;
    const int n = emulator.addDevice(id);
    dev(n)->setResetDelay(std::chrono::milliseconds(50));
    return n;
  }
  // Discovery runs until it opens the device; then polling shows the signal.
  void openFirst() {
    window().OnTimer(0);
    ASSERT_NE(nullptr, window().connection());
    window().OnTimer(1);
  }

  std::unique_ptr<CMyTarvixDlg> dlg;
  RecordedDialogs dialogs;
  tarvix::test::TempDir runtime_{"tarvix-runtime"};
  std::string savedRuntime_;
};

TEST_F(MainWindow, StartWithoutDeviceShowsResetTextsAndRetries) {
  emulator.remove(1);
  window().OnTimer(0);
  EXPECT_TRUE(sawLine("Cannot found UVC Device"));
  EXPECT_EQ(nullptr, window().connection());
  for (int k = 0; k < 4; ++k) EXPECT_FALSE(visible(app::IDC_UVC1 + k));
  EXPECT_FALSE(visible(app::IDC_PICTURE_HDMI));
  EXPECT_FALSE(visible(app::IDC_PICTURE_SDI));
  EXPECT_EQ(": Unknown", text(app::IDC_DEVICE_NAME));
  EXPECT_EQ(": 0000.00.00", text(app::IDC_FIRMWARE_VERSION));
  EXPECT_EQ(": No Signal", text(app::IDC_RESOLUTION));
  EXPECT_EQ(1000, window().timers().interval(0));
  EXPECT_FALSE(window().timers().isActive(1));
  // No connection: both level bars full.
  window().OnTimer(3);
  EXPECT_EQ(100, window().levelBar(true)->value());
  EXPECT_EQ(100, window().levelBar(false)->value());
}

TEST_F(MainWindow, TwoDevicesOpenTheFirstAndPoll) {
  addDevice();
  EXPECT_TRUE(window().timers().isActive(0));
  EXPECT_EQ(500, window().timers().interval(2));
  EXPECT_EQ(100, window().timers().interval(3));
  window().OnTimer(0);
  EXPECT_TRUE(sawLine("Found UVC Device Count 2"));
  ASSERT_NE(nullptr, window().connection());
  EXPECT_FALSE(window().timers().isActive(0));
  EXPECT_EQ(1000, window().timers().interval(1));
  for (int k : {0, 1}) {
    EXPECT_TRUE(visible(app::IDC_UVC1 + k));
    EXPECT_TRUE(enabled(app::IDC_UVC1 + k));
  }
  EXPECT_FALSE(visible(app::IDC_UVC1 + 2));
  EXPECT_EQ(": Tarvix Emulator", text(app::IDC_MANUFACTURER));
  EXPECT_EQ(": QX4100 USB", text(app::IDC_DEVICE_NAME));
  EXPECT_EQ("QX4100 USB", window().control(app::IDC_DEVICE_NAME)->toolTip());
  EXPECT_EQ(": 2024.12.31", text(app::IDC_FIRMWARE_VERSION));
  EXPECT_EQ(": 0A", text(app::IDC_FPGA_VERSION));
  EXPECT_EQ(": 2E4C, 0151", text(app::IDC_VENDOR_PRODUCT_ID));
  EXPECT_EQ(": 48000 Hz", text(app::IDC_AUDIO_SAMPLE_RATE));
  EXPECT_TRUE(checked(app::IDC_ISOCHRONOUS));
  EXPECT_TRUE(checked(app::IDC_AUDIO_EMBEDDED));

  tarvix::emu::SignalState s;
  s.width = 1280;
  s.height = 720;
  s.frameRate = 50;
  emulator.setSignal(1, s);
  window().OnTimer(1);
  EXPECT_EQ(": 1280 x 720 p", text(app::IDC_RESOLUTION));
  EXPECT_EQ(": 50 fps", text(app::IDC_FRAME_RATE));
  EXPECT_EQ(": Signal Lock", text(app::IDC_SIGNAL_STATUS));
  // Each card's button names its model and its own identifier.
  EXPECT_TRUE(window().control(app::IDC_UVC1)->toolTip().contains("QX4100 USB"));
  EXPECT_NE(window().control(app::IDC_UVC1)->toolTip(),
            window().control(app::IDC_UVC1 + 1)->toolTip());
}

TEST_F(MainWindow, UnplugClosesAndResetsPlugReopens) {
  openFirst();
  emulator.unplug(1);
  ASSERT_TRUE(waitUntil([&] { return window().connection() == nullptr; }));
  EXPECT_TRUE(sawLine("Remove UVC device\n"));
  EXPECT_EQ(": Unknown", text(app::IDC_DEVICE_NAME));
  EXPECT_EQ(1000, window().timers().interval(0));
  emulator.plug(1);
  ASSERT_TRUE(waitUntil([&] { return sawLine("Insert UVC device\n"); }));
  window().OnTimer(0);
  EXPECT_NE(nullptr, window().connection());
  EXPECT_EQ(": QX4100 USB", text(app::IDC_DEVICE_NAME));
}

TEST_F(MainWindow, UnrelatedUsbDeviceLeavesTheOpenDeviceAlone) {
  openFirst();
  MyUVCControl* before = window().connection();
  tarvix::emu::DeviceIdentity mouse;
  mouse.vendorId = 0x046D;
  mouse.productId = 0xC077;
  mouse.product = "USB Optical Mouse";
  const int n = emulator.addDevice(mouse);
  // The arrival and the removal reach the window and change nothing.
  const std::string ignored = "USB device 046D:C077 is not a capture device: the preview goes on";
  ASSERT_TRUE(waitUntil([&] { return sawLine(ignored); }));
  emulator.remove(n);
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(linesMutex);
    return std::count(lines.begin(), lines.end(), "[TARVIX] " + ignored + "\n") >= 2;
  }));
  EXPECT_EQ(before, window().connection());
  EXPECT_FALSE(sawLine("Insert UVC device\n"));
  EXPECT_FALSE(sawLine("Remove UVC device\n"));
}

TEST_F(MainWindow, SelectingAnotherDeviceOpensIt) {
  const int second = addDevice("SECOND");
  openFirst();
  click(app::IDC_UVC1 + 1);
  EXPECT_EQ(1, window().selectedIndex());
  EXPECT_EQ(nullptr, window().connection());
  EXPECT_TRUE(window().timers().isActive(0));
  EXPECT_TRUE(window().timers().isActive(1));
  window().OnTimer(1);  // idles until discovery has opened the device
  window().OnTimer(0);
  ASSERT_NE(nullptr, window().connection());
  EXPECT_NE(std::string::npos, window().selectedInstanceId().find("SECOND"));

  // The selected device unplugged: no other card is shown in its place; UVC 1 can be chosen.
  emulator.unplug(second);
  ASSERT_TRUE(waitUntil([&] { return window().connection() == nullptr; }));
  window().OnTimer(0);
  EXPECT_EQ(nullptr, window().connection());
  EXPECT_TRUE(window().previewArea().overlayText().contains("SECOND"));
  EXPECT_FALSE(visible(app::IDC_UVC1 + 1));
  click(app::IDC_UVC1);
  window().OnTimer(0);
  EXPECT_NE(nullptr, window().connection());
}

// The window shows the card the user chose, wherever it is listed; other cards coming and going
// only change the buttons, and the card shown is never swapped for another without a word.
TEST_F(MainWindow, TheCardChosenIsFollowedByItsIdentity) {
  for (const char* serial : {"S2", "S3", "S4", "S5"}) addDevice(serial);
  openFirst();
  const QString fourth = window().control(app::IDC_UVC1 + 3)->toolTip();
  EXPECT_TRUE(fourth.contains("S4") && fourth.contains("S5")) << fourth.toStdString();
  EXPECT_TRUE(sawLine("5 capture devices are attached; UVC 1-4 show the first four. Without a "
                      "button: QX4100 USB, USB\\VID_2E4C&PID_0151\\S5"));

  click(app::IDC_UVC1 + 2);
  window().OnTimer(0);
  ASSERT_NE(nullptr, window().connection());
  EXPECT_NE(std::string::npos, window().selectedInstanceId().find("S3"));
  MyUVCControl* const shown = window().connection();
  auto hotplugLines = [&](const char* line) {
    std::lock_guard lock(linesMutex);
    return std::count(lines.begin(), lines.end(), std::string(line));
  };
  // The first card leaves and comes back: the card shown goes on, its button moves with it.
  const struct Step {
    bool plug;
    const char* line;
    int checkedButton;
  } steps[] = {{false, "Remove UVC device\n", 1}, {true, "Insert UVC device\n", 2}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.line);
    const auto before = hotplugLines(step.line);
    step.plug ? emulator.plug(1) : emulator.unplug(1);
    ASSERT_TRUE(waitUntil([&] { return hotplugLines(step.line) > before; }));
    EXPECT_EQ(shown, window().connection());
    EXPECT_TRUE(checked(app::IDC_UVC1 + step.checkedButton));
    EXPECT_EQ(step.checkedButton, window().selectedIndex());
  }
  const uint32_t frames = window().framesSeen();
  EXPECT_TRUE(waitUntil([&] { return window().framesSeen() > frames; }));

  // The card shown leaves: nothing else is shown as if it were that card, until it comes back.
  emulator.unplug(3);
  ASSERT_TRUE(waitUntil([&] { return window().connection() == nullptr; }));
  window().OnTimer(0);
  EXPECT_EQ(nullptr, window().connection());
  EXPECT_TRUE(window().previewArea().overlayText().contains("S3"));
  for (int k = 0; k < 4; ++k) EXPECT_FALSE(checked(app::IDC_UVC1 + k)) << k;
  EXPECT_TRUE(sawLine("The device shown is not attached any more: QX4100 USB, "
                      "USB\\VID_2E4C&PID_0151\\S3. It is shown again when it comes back."));
  emulator.plug(3);
  window().OnTimer(0);
  ASSERT_NE(nullptr, window().connection());
  EXPECT_NE(std::string::npos, window().selectedInstanceId().find("S3"));
  EXPECT_TRUE(checked(app::IDC_UVC1 + 2));
  EXPECT_TRUE(window().previewArea().overlayText().isEmpty() ||
              !window().previewArea().overlayText().contains("not attached"));
}

TEST_F(MainWindow, ResetDeviceClosesAndDiscoversAgain) {
  openFirst();
  click(app::IDC_RESET_DEVICE);
  EXPECT_EQ(nullptr, window().connection());
  EXPECT_EQ(": Unknown", text(app::IDC_MANUFACTURER));
  EXPECT_TRUE(window().timers().isActive(0));
  window().OnTimer(0);
  EXPECT_NE(nullptr, window().connection());
}

TEST_F(MainWindow, SettingCommandsReachTheDevice) {
  openFirst();
  struct Case {
    int control;
    uint8_t value;
    const char* debugText;
  };
  for (const Case& c : {Case{app::IDC_AUDIO_LINE_IN, 1, "Linein\n"},
                        Case{app::IDC_AUDIO_MIC, 2, "Micophone\n"},
                        Case{app::IDC_AUDIO_EMBEDDED_LINE_IN, 3, "MixEmbededLineIn\n"},
                        Case{app::IDC_AUDIO_EMBEDDED_MIC, 4, "MixMicophone\n"},
                        Case{app::IDC_AUDIO_EMBEDDED, 0, "EmbeddedAudio\n"}}) {
    click(c.control);
    EXPECT_EQ(c.value, dev()->controller().audioInput) << c.debugText;
    EXPECT_TRUE(sawLine(c.debugText));
  }
  click(app::IDC_OSD);
  EXPECT_EQ(1, dev()->controller().osd);
  click(app::IDC_OSD);
  EXPECT_EQ(0, dev()->controller().osd);
  click(app::IDC_SAVE_SETTING);
  EXPECT_EQ(1u, dev()->controller().settingsSaves);
  EXPECT_EQ("Settings saved in the card: it keeps them when it restarts.", QToolTip::text());
  // A card that refuses the save is not said to have saved.
  tarvix::emu::DeviceFaults refuse;
  refuse.refusedReports = {0x0B};
  emulator.setFaults(1, refuse);
  click(app::IDC_SAVE_SETTING);
  EXPECT_EQ(1u, dev()->controller().settingsSaves);
  EXPECT_EQ("The card did not save the settings: it refused or did not answer.", QToolTip::text());
  // Nor does a refused audio input or on-screen display pass for a done one: the buttons keep
  // what the card does.
  click(app::IDC_AUDIO_MIC);
  EXPECT_EQ(0, dev()->controller().audioInput);
  EXPECT_TRUE(checked(app::IDC_AUDIO_EMBEDDED));
  EXPECT_FALSE(checked(app::IDC_AUDIO_MIC));
  click(app::IDC_OSD);
  EXPECT_EQ(0, dev()->controller().osd);
  EXPECT_EQ(dialogs.said, (std::vector<QString>{
                              "The card did not change its audio input: it refused or did not answer.",
                              "The card did not switch its on-screen display: it refused or did not "
                              "answer."}));
  emulator.setFaults(1, {});
}

TEST_F(MainWindow, TransferModeResetsTheDeviceAndShowsItAfterTheReopen) {
  openFirst();
  click(app::IDC_BULK);
  // The device leaves the bus and returns; the window follows it.
  ASSERT_TRUE(waitUntil([&] { return sawLine("Remove UVC device\n"); }));
  ASSERT_TRUE(waitUntil([&] { return sawLine("Insert UVC device\n"); }));
  ASSERT_TRUE(waitUntil([&] {
    window().OnTimer(0);
    return window().connection() != nullptr;
  }));
  EXPECT_FALSE(dev()->controller().isochronous);
  EXPECT_TRUE(checked(app::IDC_BULK));
  EXPECT_FALSE(checked(app::IDC_ISOCHRONOUS));
}

TEST_F(MainWindow, CommandsWithoutDeviceSendNothing) {
  // The device is attached, but discovery has not opened it yet.
  dev()->clearTraffic();
  const auto before = dev()->controller();
  click(app::IDC_AUDIO_LINE_IN);
  EXPECT_TRUE(checked(app::IDC_AUDIO_LINE_IN));  // the button moves all the same
  EXPECT_FALSE(sawLine("Linein\n"));
  click(app::IDC_OSD);
  click(app::IDC_SAVE_SETTING);
  click(app::IDC_BULK);
  EXPECT_TRUE(sentReports().empty());
  EXPECT_EQ(before, dev()->controller());
}

TEST_F(MainWindow, LevelBarPositions) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double dB;
    int position;
  } cases[] = {{0.0, 100}, {-20.5, 79}, {-99.9, 0}, {-100.0, 0}, {-150.0, 0}, {-inf, 0},
               {std::nan(""), 0}, {-0.4, 99}};
  for (const Case& c : cases) EXPECT_EQ(c.position, CMyTarvixDlg::levelBarPosition(c.dB)) << c.dB;
  // Without a signal the card sends no sound: the bars show silence, whatever level the last
  // buffer on its way left behind.
  tarvix::emu::SignalState none;
  none.present = false;
  emulator.setSignal(1, none);
  openFirst();
  window().meters().audioLevelLeft = -20.5;
  window().meters().audioLevelRight = -3.0;
  window().OnTimer(3);
  EXPECT_EQ(0, window().levelBar(true)->value());
  EXPECT_EQ(0, window().levelBar(false)->value());
}

// The picture follows the source: a signal that arrives after the open brings the picture by
// itself (no Reset), and one that changes its mode is shown in its new mode.
TEST_F(MainWindow, ThePictureFollowsTheSource) {
  tarvix::emu::SignalState none;
  none.present = false;
  emulator.setSignal(1, none);
  openFirst();
  tarvix::emu::SignalState hd;  // 1920 x 1080 p 60
  emulator.setSignal(1, hd);
  ASSERT_TRUE(waitUntil([&] {
    window().OnTimer(1);
    return window().previewArea().overlayText().isEmpty();
  })) << window().previewArea().overlayText().toStdString();
  const uint32_t seen = window().framesSeen();
  EXPECT_TRUE(waitUntil([&] { return window().framesSeen() > seen; }));

  tarvix::emu::SignalState interlaced = hd;
  interlaced.height = 540;
  interlaced.interlaced = true;
  interlaced.frameRate = 50;
  emulator.setSignal(1, interlaced);
  window().OnTimer(1);
  EXPECT_EQ(": 1920 x 1080 i", text(app::IDC_RESOLUTION));
  ASSERT_TRUE(waitUntil([&] {
    window().OnTimer(1);
    return window().previewArea().overlayText().isEmpty();
  })) << window().previewArea().overlayText().toStdString();
}

// The window's resolution is what `tarvixctl status` makes of the card's status record, on a
// card that sends raw frames and on one that sends MJPEG, whether the card was opened with the
// signal or the signal changed afterwards: the emulated card's capture format says interlaced
// exactly when the signal is.
TEST_F(MainWindow, ResolutionAgreesWithTheStatusCommand) {
  struct Mode {
    uint16_t width, height;  // field height when interlaced
    uint8_t rate;
    bool interlaced;
    const char* shown;
    bool locked = true;
  } modes[] = {
      {1920, 540, 50, true, ": 1920 x 1080 i"},
      {1280, 720, 60, false, ": 1280 x 720 p"},
      // Without lock the graphs are down and no capture format tells: the card's record does.
      {1920, 540, 50, true, ": 1920 x 1080 i", false},
      {720, 288, 50, true, ": 720 x 576 i"},
  };
  for (uint16_t productId : {uint16_t{0x0151}, uint16_t{0x0153}}) {
    SCOPED_TRACE(productId == 0x0153 ? "MJPEG card" : "raw card");
    window().CloseDeviceAndResetInfo();
    tarvix::emu::DeviceIdentity identity = dev()->identity();
    identity.productId = productId;
    ASSERT_TRUE(emulator.setIdentity(1, identity));
    bool opened = false;
    for (const Mode& m : modes) {
      SCOPED_TRACE(m.shown);
      tarvix::emu::SignalState s = signalMode(m.width, m.height, m.rate, m.interlaced);
      s.locked = m.locked;
      emulator.setSignal(1, s);
      if (opened) window().OnTimer(1);
      else openFirst();
      opened = true;
      ASSERT_EQ(QString::asprintf(": 2E4C, %04X", productId), text(app::IDC_VENDOR_PRODUCT_ID));
      VideoStatus status;
      ASSERT_EQ(1, window().connection()->GetVideoFormatPollingRead(&status));
      StatusText cli = StatusText::reset();
      cli.setSignal(status, status.interlaced != 0);
      EXPECT_EQ(m.shown, text(app::IDC_RESOLUTION));
      EXPECT_EQ(QString::fromStdString(cli[StatusText::Resolution]), text(app::IDC_RESOLUTION));
    }
  }
}

TEST_F(MainWindow, MeasuredFrameRateOnABrandedModel) {
  tarvix::emu::DeviceIdentity branded;
  branded.vendorId = 0x1D6A;
  branded.productId = 0x632A;
  emulator.setIdentity(1, branded);
  window().OnTimer(0);
  ASSERT_NE(nullptr, window().connection());
  EXPECT_TRUE(window().meters().countFrames.load());
  // Stop the frames, then put the count timer 2 reads in place.
  window().CloseDeviceAndResetInfo();
  // 300 frames, the first 10.5 s ago: 299 intervals over 10 whole seconds.
  window().meters().frameCounter = 300;
  window().meters().firstFrameTimeMs = WallClockMs() - 10'500;
  window().OnTimer(2);
  EXPECT_EQ(": 29.900 fps", text(app::IDC_FRAME_RATE));
  EXPECT_FALSE(window().timers().isActive(2));
}

TEST_F(MainWindow, OrdinaryModelShowsNoMeasuredFrameRate) {
  openFirst();
  EXPECT_FALSE(window().meters().countFrames.load());
  window().OnTimer(2);
  EXPECT_EQ(": 60 fps", text(app::IDC_FRAME_RATE));
}

TEST_F(MainWindow, VideoInputPresentation) {
  struct Case {
    bool locked;
    bool secondInput;
    bool sdiShown;
  } cases[] = {{true, false, false}, {true, true, true}, {false, true, false}};
  openFirst();
  for (const Case& c : cases) {
    tarvix::emu::SignalState s;
    s.locked = c.locked;
    s.secondInput = c.secondInput;
    emulator.setSignal(1, s);
    window().OnTimer(1);
    const QString input = c.sdiShown ? "SDI" : "HDMI";
    EXPECT_EQ(c.sdiShown, checked(app::IDC_VIDEO_SDI));
    EXPECT_EQ(!c.sdiShown, checked(app::IDC_VIDEO_HDMI));
    EXPECT_EQ(c.sdiShown, visible(app::IDC_PICTURE_SDI));
    EXPECT_EQ(!c.sdiShown, visible(app::IDC_PICTURE_HDMI));
    EXPECT_EQ(input, text(app::IDC_AUDIO_EMBEDDED));
    EXPECT_EQ(input + " + Line-In", text(app::IDC_AUDIO_EMBEDDED_LINE_IN));
    EXPECT_EQ(input + " + Mic", text(app::IDC_AUDIO_EMBEDDED_MIC));
    EXPECT_FALSE(enabled(app::IDC_VIDEO_HDMI));
  }
}

TEST_F(MainWindow, PreviewSaysWhyThereIsNoPicture) {
  // Only a preview that can be seen is painted.
  window().show();
  openFirst();
  // Without a native window the frames are painted into the preview area itself.
  ASSERT_TRUE(waitUntil([&] {
    const QImage shot = window().previewArea().grab().toImage();
    return shot.pixelColor(shot.width() / 4, shot.height() / 2) != QColor(Qt::black);
  }));
  // A running picture: nothing drawn over it.
  ASSERT_TRUE(waitUntil([&] {
    window().OnTimer(1);
    return window().previewArea().overlayText().isEmpty();
  }));
  tarvix::emu::SignalState s;
  s.locked = false;
  emulator.setSignal(1, s);
  window().OnTimer(1);
  EXPECT_EQ("No Signal", window().previewArea().overlayText());
  s.locked = true;
  s.hdcp = true;
  emulator.setSignal(1, s);
  window().OnTimer(1);
  EXPECT_TRUE(window().previewArea().overlayText().contains("HDCP"));
  window().CloseDeviceAndResetInfo();
  EXPECT_TRUE(window().previewArea().overlayText().isEmpty());
}

// A card whose video hangs in its open: the window's media thread waits for it, the window
// does not.
class HeldVideoOpen : public MainWindow {
 protected:
  void SetUp() override {
    MainWindow::SetUp();
    window().timers().setObserver([this](int id) { levelBarTicks += id == 3; });
    window().show();  // only a preview that can be seen is painted
    tarvix::emu::holdEmulatedVideoOpen(1);
  }
  void TearDown() override {
    tarvix::emu::releaseEmulatedVideoOpen(1);
    MainWindow::TearDown();
  }
  // The level bars' timer comes `n` more times.
  bool ticking(int n = 3) {
    const int from = levelBarTicks;
    return waitUntil([&] { return levelBarTicks >= from + n; });
  }
  static bool openHeld() {
    return waitUntil([] { return tarvix::emu::waitingEmulatedVideoOpens(1) == 1; });
  }
  bool pictureShown() {
    const QImage shot = window().previewArea().grab().toImage();
    return shot.pixelColor(shot.width() / 4, shot.height() / 2) != QColor(Qt::black);
  }
  int levelBarTicks = 0;
};

// The timers go on, the card's panel and buttons work, and no missing picture is reported
// while the open waits; the picture comes once it goes through.
TEST_F(HeldVideoOpen, TheWindowGoesOnWhileTheGraphsWait) {
  window().OnTimer(0);
  ASSERT_NE(nullptr, window().connection());
  ASSERT_TRUE(openHeld());
  EXPECT_TRUE(ticking());
  EXPECT_EQ(": QX4100 USB", text(app::IDC_DEVICE_NAME));
  window().OnTimer(1);
  EXPECT_EQ(": 1920 x 1080 p", text(app::IDC_RESOLUTION));
  EXPECT_TRUE(window().previewArea().overlayText().isEmpty())
      << window().previewArea().overlayText().toStdString();
  click(app::IDC_OSD);
  EXPECT_EQ(1, dev()->controller().osd);
  // All of that while the open still waited.
  EXPECT_EQ(1, tarvix::emu::waitingEmulatedVideoOpens(1));
  EXPECT_EQ(0u, window().framesSeen());

  tarvix::emu::releaseEmulatedVideoOpen(1);
  ASSERT_TRUE(waitUntil([&] { return window().framesSeen() > 2; }));
  EXPECT_TRUE(waitUntil([&] { return pictureShown(); }));
  const uint32_t seen = window().framesSeen();
  ASSERT_TRUE(waitUntil([&] { return window().framesSeen() > seen; }));
  window().OnTimer(1);
  EXPECT_TRUE(window().previewArea().overlayText().isEmpty())
      << window().previewArea().overlayText().toStdString();
}

// The card unplugged while its open waits: the window lets go of it at once, the graphs go
// once the open has gone through (nothing of them left running, nothing of theirs left on the
// screen), and the card opens again when it is back.
TEST_F(HeldVideoOpen, ClosingWhileTheGraphsWaitNeitherWaitsNorLeaks) {
  const int pipelines = tarvix::media::MediaGraph::livePipelines();
  window().OnTimer(0);
  ASSERT_TRUE(openHeld());
  emulator.unplug(1);
  ASSERT_TRUE(waitUntil([&] { return window().connection() == nullptr; }));
  EXPECT_TRUE(ticking());
  EXPECT_EQ(1, tarvix::emu::waitingEmulatedVideoOpens(1));

  tarvix::emu::releaseEmulatedVideoOpen(1);
  EXPECT_TRUE(waitUntil([&] { return tarvix::media::MediaGraph::livePipelines() == pipelines; }))
      << tarvix::media::MediaGraph::livePipelines() << " pipelines, " << pipelines << " before";
  EXPECT_TRUE(waitUntil([&] { return !pictureShown(); }));

  emulator.plug(1);
  ASSERT_TRUE(waitUntil([&] { return sawLine("Insert UVC device\n"); }));
  window().OnTimer(0);
  ASSERT_NE(nullptr, window().connection());
  EXPECT_TRUE(waitUntil([&] { return window().framesSeen() > 0; }));
}

// The painted preview keeps the source's shape: the largest picture of that shape that fits,
// centred, the rest black; an interlaced source (1920 x 540 fields) is a 16:9 picture. The
// second card's bars are used: they neither start nor end with black.
TEST_F(MainWindow, ThePaintedPictureKeepsTheSourcesShape) {
  struct Case {
    const char* what;
    uint16_t width, height;
    uint8_t rate;
    bool interlaced;
    int aspectWidth, aspectHeight;
  } cases[] = {
      {"4:3", 1024, 768, 60, false, 4, 3},
      {"16:9", 1920, 1080, 60, false, 16, 9},
      {"interlaced", 1920, 540, 50, true, 16, 9},
      {"4:3 again", 640, 480, 60, false, 4, 3},
  };
  emulator.remove(1);
  const int card = emulator.addDevice(tarvix::emu::DeviceIdentity{});
  window().show();  // only a preview that can be seen is painted
  bool opened = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    emulator.setSignal(card, signalMode(c.width, c.height, c.rate, c.interlaced));
    if (!opened) openFirst();
    opened = true;
    const QSize area = window().previewArea().size();
    QRect expected;
    if (area.width() * c.aspectHeight > area.height() * c.aspectWidth) {
      const int w = (2 * area.height() * c.aspectWidth + c.aspectHeight) / (2 * c.aspectHeight);
      expected = QRect((area.width() - w) / 2, 0, w, area.height());
    } else {
      const int h = (2 * area.width() * c.aspectHeight + c.aspectWidth) / (2 * c.aspectWidth);
      expected = QRect(0, (area.height() - h) / 2, area.width(), h);
    }
    // What is not black along the middle row and down a column of the first bar.
    auto picture = [&] {
      const QImage shot = window().previewArea().grab().toImage();
      auto lit = [&](int x, int y) { return qGray(shot.pixel(x, y)) > 24; };
      int left = -1, right = -1, top = -1, bottom = -1;
      const int column = expected.left() + expected.width() * 3 / 32;
      for (int x = 0; x < shot.width(); ++x) {
        if (!lit(x, shot.height() / 2)) continue;
        if (left < 0) left = x;
        right = x;
      }
      for (int y = 0; y < shot.height(); ++y) {
        if (!lit(column, y)) continue;
        if (top < 0) top = y;
        bottom = y;
      }
      return left < 0 || top < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
    };
    EXPECT_TRUE(waitUntil([&] {
      window().OnTimer(1);
      return picture() == expected;
    })) << "expected " << expected.x() << "," << expected.y() << " " << expected.width() << "x"
        << expected.height() << ", painted " << picture().x() << "," << picture().y() << " "
        << picture().width() << "x" << picture().height();
  }
}

// A device may call itself anything: its name is shown as those characters, never rendered
// (an image reference in it would make the window open and lay out that file).
TEST_F(MainWindow, DeviceNamesAreShownAsText) {
  tarvix::test::TempDir files("tarvix-names");
  const std::string picture = (files.path() / "big.png").string();
  QImage big(400, 400, QImage::Format_RGB32);
  big.fill(Qt::red);
  ASSERT_TRUE(big.save(QString::fromStdString(picture)));
  const std::string name = "<img src=\"" + picture + "\">";
  emulator.remove(1);
  tarvix::emu::DeviceIdentity id;
  id.product = name;
  emulator.addDevice(id);
  window().show();
  openFirst();

  QWidget* label = window().control(app::IDC_DEVICE_NAME);
  EXPECT_EQ(QString::fromStdString(": " + name), text(app::IDC_DEVICE_NAME));
  EXPECT_LT(label->sizeHint().height(), 100) << "the name was laid out as an image";
  // Tooltips are rich text whenever they look like it.
  const QString tip = label->toolTip();
  QTextDocument shown;
  if (Qt::mightBeRichText(tip))
    shown.setHtml(tip);
  else
    shown.setPlainText(tip);
  EXPECT_EQ(QString::fromStdString(name), shown.toPlainText());
}

TEST_F(MainWindow, EscapeDoesNotClose) {
  window().show();
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&window(), &esc);
  QApplication::processEvents();
  EXPECT_TRUE(window().isVisible());
  click(app::IDC_CLOSE);
  EXPECT_TRUE(waitUntil([&] { return !window().isVisible(); }));
}

// Without a mouse: Tab reaches the card buttons and the command buttons, Space and Enter act on
// the one that has the focus.
TEST_F(MainWindow, TheKeyboardReachesAndWorksTheControls) {
  addDevice("SECOND");
  window().show();
  window().activateWindow();
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &window(); }));
  openFirst();
  auto press = [&](int key) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window();
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "");
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, key == Qt::Key_Space ? " " : "");
    QApplication::sendEvent(target, &up);
    QApplication::processEvents();
  };
  // Tab stops once in each group of radio buttons, on its checked one; arrows move inside it.
  auto tabTo = [&](const std::vector<int>& ids) {
    auto there = [&] {
      for (int id : ids)
        if (QApplication::focusWidget() == window().control(id)) return true;
      return false;
    };
    for (int i = 0; i < 40 && !there(); ++i) press(Qt::Key_Tab);
    return there();
  };
  const std::vector<std::vector<int>> stops = {
      {app::IDC_UVC1, app::IDC_UVC1 + 1},
      {app::IDC_RESET_DEVICE},
      {app::IDC_SAVE_SETTING},
      {app::IDC_ISOCHRONOUS, app::IDC_BULK},
      {app::IDC_AUDIO_EMBEDDED, app::IDC_AUDIO_LINE_IN, app::IDC_AUDIO_EMBEDDED_LINE_IN,
       app::IDC_AUDIO_MIC, app::IDC_AUDIO_EMBEDDED_MIC}};
  for (size_t i = 0; i < stops.size(); ++i) EXPECT_TRUE(tabTo(stops[i])) << "stop " << i;

  ASSERT_TRUE(tabTo({app::IDC_UVC1}));
  press(Qt::Key_Right);
  ASSERT_EQ(QApplication::focusWidget(), window().control(app::IDC_UVC1 + 1));
  press(Qt::Key_Space);
  EXPECT_EQ(1, window().selectedIndex());
  EXPECT_TRUE(checked(app::IDC_UVC1 + 1));
  window().OnTimer(0);
  ASSERT_NE(nullptr, window().connection());
  EXPECT_NE(std::string::npos, window().selectedInstanceId().find("SECOND"));

  ASSERT_TRUE(tabTo({app::IDC_RESET_DEVICE}));
  press(Qt::Key_Return);
  EXPECT_EQ(nullptr, window().connection()) << "Enter did not press Reset";
}

// Logout or kill while a message box waits for an answer: the box goes, and so does the window.
TEST_F(MainWindow, AQuitSignalWithABoxOpenStillEndsTheWindow) {
  window().show();
  openFirst();
  QMessageBox box(QMessageBox::Information, "Tarvix", "A question", QMessageBox::Ok, &window());
  box.setWindowModality(Qt::ApplicationModal);
  box.show();
  ASSERT_TRUE(waitUntil([&] { return QApplication::activeModalWidget() == &box; }));
  window().requestClose("SIGTERM");
  EXPECT_TRUE(waitUntil([&] { return !box.isVisible() && !window().isVisible(); }));
}

// A quit signal reaches every main window, though each one that closes deletes its maintenance
// window, another top-level window, on the way.
TEST_F(MainWindow, AQuitSignalEndsEveryMainWindow) {
  std::vector<std::unique_ptr<CMyTarvixDlg>> windows;
  for (int i = 0; i < 6; ++i) {
    windows.push_back(std::make_unique<CMyTarvixDlg>());
    windows.back()->show();
  }
  CMyTarvixDlg::requestCloseOfEvery("SIGTERM");
  for (const auto& w : windows) EXPECT_TRUE(waitUntil([&] { return !w->isVisible(); }));
}

TEST(MainWindowPlacement, TheTitleBandIsNeverOffTheScreen) {
  const struct Case {
    const char* what;
    QRect available;
    QPoint at;
  } cases[] = {
      {"a large screen: centred", QRect(0, 0, 1920, 1040), QPoint(560, 95)},
      {"a 1366 x 768 laptop: at the top", QRect(0, 0, 1366, 728), QPoint(283, 0)},
      {"a panel at the top", QRect(0, 32, 1366, 736), QPoint(283, 32)},
      {"a second screen on the right", QRect(1920, 0, 1280, 1024), QPoint(2160, 87)},
      {"narrower than the window", QRect(100, 50, 640, 480), QPoint(100, 50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.at, CMyTarvixDlg::placement(c.available));
  }
}

TEST_F(MainWindow, ResumeStartsAFreshCopyAndCloses) {
  app::CMyTarvixApp::setRestartProgram("/bin/true");
  window().show();
  openFirst();
  window().OnPowerResume();
  for (int id = 0; id <= 4; ++id) EXPECT_FALSE(window().timers().isActive(id)) << id;
  EXPECT_TRUE(waitUntil([&] { return !window().isVisible(); }));
  EXPECT_EQ(nullptr, window().connection());
  // The restart lock stays held until this process ends; a second resume starts nothing.
  tarvix::platform::NamedLock probe;
  bool busy = false;
  EXPECT_FALSE(probe.tryAcquire(app::CMyTarvixApp::kRestartName, &busy));
  EXPECT_TRUE(busy);
  EXPECT_EQ(0, app::CMyTarvixApp::LaunchRestartInstance());
  app::CMyTarvixApp({}).ExitInstance();
  EXPECT_TRUE(probe.tryAcquire(app::CMyTarvixApp::kRestartName));
  app::CMyTarvixApp::setRestartProgram({});
}

}  // namespace

namespace {

TEST(CheckItemsFile, ReadsFiveLinesWithEitherLineEnd) {
  tarvix::test::TempDir dir("tarvix-check");
  struct Case {
    const char* content;
    std::array<std::string, 5> expected;
  } cases[] = {
      {"QX4100 USB\r\n2e4c0151\r\n2017.05.25\r\n1920x1080p\r\n60fps\r\n",
       {"QX4100 USB", "2E4C0151", "2017.05.25", "1920x1080p", "60fps"}},
      {"Name\nabcd0001", {"Name", "ABCD0001", "", "", ""}},
      {"", {"", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    const auto path = dir.path() / "CHECK.ITEMS.TXT";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    const auto items = tarvix::presentation::CheckItems::loadFrom(path.string());
    ASSERT_TRUE(items.has_value()) << c.content;
    EXPECT_EQ(c.expected, items->line) << c.content;
  }
  EXPECT_FALSE(tarvix::presentation::CheckItems::loadFrom((dir.path() / "missing").string()).has_value());
  // A FIFO would block the UI thread forever: refused at once.
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  EXPECT_FALSE(tarvix::presentation::CheckItems::loadFrom(fifo.string()).has_value());
  EXPECT_FALSE(tarvix::presentation::CheckItems::loadFrom(dir.path().string()).has_value());
  const auto binary = dir.path() / "binary";
  std::ofstream(binary, std::ios::binary) << std::string("QX4100\0\x01\n", 9);
  EXPECT_FALSE(tarvix::presentation::CheckItems::loadFrom(binary.string()).has_value());
}

TEST_F(MainWindow, ExpectedValuesThatDifferAreRed) {
  tarvix::test::TempDir config("tarvix-config");
  std::filesystem::create_directories(config.path() / "tarvix");
  std::ofstream(config.path() / "tarvix" / "CHECK.ITEMS.TXT")
      << "Other Device\n2e4c0151\n2024.12.31\n1920x1080p\n30fps\n";
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = previous ? previous : "";
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  openFirst();
  auto colour = [&](int id) {
    return static_cast<app::CColorStaticST*>(window().control(id))->textColor();
  };
  EXPECT_EQ(QColor(Qt::red), colour(app::IDC_DEVICE_NAME));
  EXPECT_EQ(QColor(Qt::red), colour(app::IDC_FRAME_RATE));
  for (int id : {app::IDC_VENDOR_PRODUCT_ID, app::IDC_FIRMWARE_VERSION, app::IDC_RESOLUTION,
                 app::IDC_MANUFACTURER})
    EXPECT_EQ(QColor(Qt::black), colour(id)) << id;
  window().CloseDeviceAndResetInfo();
  EXPECT_EQ(QColor(Qt::black), colour(app::IDC_DEVICE_NAME));
  if (saved.empty()) unsetenv("XDG_CONFIG_HOME"); else setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

TEST_F(MainWindow, WithoutCheckFileEverythingStaysBlack) {
  tarvix::test::TempDir config("tarvix-config");
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  const std::string saved = previous ? previous : "";
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  openFirst();
  EXPECT_FALSE(window().checkItems().has_value());
  for (int id : {app::IDC_DEVICE_NAME, app::IDC_FRAME_RATE, app::IDC_RESOLUTION})
    EXPECT_EQ(QColor(Qt::black),
              static_cast<app::CColorStaticST*>(window().control(id))->textColor());
  if (saved.empty()) unsetenv("XDG_CONFIG_HOME"); else setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace

namespace {

TEST_F(MainWindow, AlternateStatusModelAlwaysPresentsTheFirstInput) {
  tarvix::emu::DeviceIdentity alt;
  alt.vendorId = 0x9FCD;
  alt.productId = 0xCE43;
  alt.product = std::string(60, 'N');  // longer than the label: the tooltip has it whole
  emulator.setIdentity(1, alt);
  tarvix::emu::SignalState s;
  s.secondInput = true;
  emulator.setSignal(1, s);
  openFirst();
  EXPECT_TRUE(checked(app::IDC_VIDEO_HDMI));
  EXPECT_TRUE(visible(app::IDC_PICTURE_HDMI));
  EXPECT_EQ(QString(60, 'N'), window().control(app::IDC_DEVICE_NAME)->toolTip());
  EXPECT_EQ(": 9FCD, CE43", text(app::IDC_VENDOR_PRODUCT_ID));
}

}  // namespace

namespace {

// SIGTERM, SIGHUP and SIGINT reach the window through its event loop instead of ending the
// process on the spot (which could leave the flash half written).
TEST(QuitSignals, ASignalBecomesAnEventAndNoLongerEndsTheProcess) {
  std::vector<int> received;
  {
    tarvix::platform::QuitSignals quit({SIGTERM, SIGHUP, SIGINT});
    ASSERT_TRUE(quit.active());
    QObject::connect(&quit, &tarvix::platform::QuitSignals::received,
                     [&](int signal) { received.push_back(signal); });
    ::raise(SIGTERM);
    ::raise(SIGHUP);
    EXPECT_TRUE(tarvix::test::waitUntil([&] { return received.size() == 2; }));
  }
  EXPECT_EQ(received, (std::vector<int>{SIGTERM, SIGHUP}));
  struct sigaction now {};
  ::sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "the earlier handler was not put back";
}

}  // namespace
