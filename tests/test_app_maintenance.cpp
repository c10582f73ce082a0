// The maintenance and options windows against the emulator, on Qt's offscreen platform.
// Message boxes and file dialogs are answered by the test; timers are fired by the test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/CMyAdvancedDlg.h"
#include "app/CMyTarvixDlg.h"
#include "app/MyAdvancedOptionsDlg.h"
#include "app/widgets/CTextProgressCtrl.h"
#include "common/UniqueFd.h"
#include "common/files.h"
#include "control/TxuvcApi.h"
#include "maintenance/DeviceWriteLock.h"
#include "maintenance/EdidTools.h"
#include "maintenance/FirmwareUpdate.h"
#include "link/ProtocolWait.h"
#include "maintenance/UpdateJournal.h"
#include "platform/ui/UserDialogs.h"
#include "platform/ui/WindowTimers.h"
#include "support/CliRunner.h"
#include "support/EmulatorFixture.h"
#include "support/TempDir.h"
#include "support/qt/QtWait.h"

namespace {

namespace app = tarvix::app;
using app::CMyAdvancedDlg;
using app::CMyTarvixDlg;

// Answers the program's dialogs: files from a queue, questions with `answer`, every message
// and question recorded.
class ScriptedDialogs : public tarvix::platform::UserDialogs {
 public:
  // Records the question and the action label in step, so a test can read both for the same
  // prompt; the returned `answer` decides the outcome, and false plays the user's cancel.
  bool confirm(QWidget*, const QString& text, const QString&, const QString& action) override {
    questions.push_back(text);
    actions.push_back(action);
    return answer;
  }
  void message(QWidget*, const QString& text, const QString&) override { messages.push_back(text); }
  // A warning goes into both lists: `messages` still counts every box, and `warnings` shows which
  // boxes carried the warning icon.
  void warning(QWidget*, const QString& text, const QString&) override {
    messages.push_back(text);
    warnings.push_back(text);
  }
  // The folder and filter are recorded before anything else, so a test can check where a browse
  // started even when no file is queued. An empty queue, or an empty string a test pushed, answers
  // with an empty path.
  QString openFile(QWidget*, const QString&, const QString& folder, const QString& filter) override {
    folders.push_back(folder);
    filters.push_back(filter);
    if (files.empty()) return {};
    QString f = files.front();
    files.pop_front();
    return f;
  }
  std::deque<QString> files;
  bool answer = true;
  std::vector<QString> messages, warnings, folders, filters, questions, actions;
};

// `gatedWait` is installed as the protocol wait to hold an update at its first wait. The test
// thread polls `gateWaits` and flips `gateOpen` while the update is held inside the wait, so both
// are atomics.
std::atomic<bool> gateOpen{true};
std::atomic<int> gateWaits{0};
// Each call counts itself first, so `gateWaits > 0` means the update has reached a wait. It then
// spins in 1 ms steps until the test opens the gate.
void gatedWait(int) {
  ++gateWaits;
  while (!gateOpen.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
// The default protocol wait in these tests returns at once, so device resets and polls cost no
// real time.
void noWait(int) {}

using tarvix::test::waitUntil;

// All sample images and EDIDs are read from the `real` folder under TARVIX_TESTDATA_DIR.
std::string testFile(const char* relative) { return std::string(TARVIX_TESTDATA_DIR) + "/real/" + relative; }

class Maintenance : public tarvix::test::EmulatorTest {
 protected:
  // The base class runs first because `dev()` needs the emulated device it creates. A 50 ms reset
  // delay keeps the come-back phase of an update short but still observable.
  void SetUp() override {
    EmulatorTest::SetUp();
    dev()->setResetDelay(std::chrono::milliseconds(50));
    tarvix::link::setProtocolWait(&noWait);
    tarvix::platform::setUserDialogs(&dialogs);
    // Documents, state and config of our own.
    saved_ = {env("HOME"), env("XDG_STATE_HOME"), env("XDG_CONFIG_HOME"), env("XDG_RUNTIME_DIR")};
    // HOME is pointed at the temporary folder so documents, the options file and the first browse
    // folder stay inside this test.
    setenv("HOME", home.path().c_str(), 1);
    // Device locks of our own: other tests' emulated devices sit at the same USB port.
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    // Starts recording the program's log lines, which the tests later check with `sawLine`.
    captureLines();
  }
  // The gate is opened first so an update still held in `gatedWait` can run out. The window is
  // destroyed before the dialogs and the protocol wait are uninstalled, because up to that point
  // it may still call them.
  void TearDown() override {
    gateOpen = true;
    main.reset();
    tarvix::platform::setUserDialogs(nullptr);
    tarvix::link::setProtocolWait(nullptr);
    const char* names[] = {"HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};
    for (int i = 0; i < 4; ++i) {
      // A variable that was unset, or set to an empty string, is left unset afterwards; any other
      // saved value is put back.
      if (saved_[i].empty())
        unsetenv(names[i]);
      else
        setenv(names[i], saved_[i].c_str(), 1);
    }
    EmulatorTest::TearDown();
  }
  // Turns an unset variable into an empty string, which TearDown reads as "unset".
  static std::string env(const char* n) { return std::getenv(n) ? std::getenv(n) : ""; }

  // The window is built and shown on first use. After a test calls `main.reset()`, the next call
  // builds a fresh window.
  CMyTarvixDlg& window() {
    if (!main) {
      main = std::make_unique<CMyTarvixDlg>();
      main->show();
    }
    return *main;
  }
  CMyAdvancedDlg& adv() { return window().maintenanceWindow(); }
  // Timer 0 runs one discovery pass so the main window holds a connection. The firmware-update
  // command then moves that connection to the maintenance window, which the last assertion checks.
  void enter() {
    window().OnTimer(0);
    ASSERT_NE(nullptr, window().connection());
    window().OnCommand(app::IDC_UPDATE_FIRMWARE);
    ASSERT_TRUE(adv().isVisible());
    ASSERT_NE(nullptr, adv().connection());
  }
  // The progress bar's window text is what the user sees as the current phase.
  QString barText() { return adv().progressBar().windowText(); }
  // Runs the watch timer until a message box appears.
  // Runs the watch timer until a message box appears. The window's own timers fire too; every
  // text the bar shows is recorded before the next delivery can replace it.
  bool tickUntilMessage(std::vector<QString>* barTexts = nullptr) {
    // Only messages added after this point count, so a box shown earlier does not end the wait.
    const size_t before = dialogs.messages.size();
    // A text is appended only when it differs from the last one recorded, so a phase repeated over
    // many timer ticks appears once.
    auto record = [&] {
      if (barTexts && (barTexts->empty() || barTexts->back() != barText())) barTexts->push_back(barText());
    };
    // The observer captures locals by reference, so it is cleared before the function returns.
    // Without that, a later timer delivery would touch dead locals.
    adv().timers().setObserver([&](int) { record(); });
    // Each poll fires both maintenance timers by hand, because the test drives timers itself and
    // nothing else would fire them.
    const bool shown = waitUntil([&] {
      adv().OnTimer(0);
      adv().OnTimer(1);
      return dialogs.messages.size() > before;
    });
    adv().timers().setObserver({});
    // One last read catches the text left by the step that showed the message.
    record();
    return shown;
  }
  bool enabled(int id) { return adv().control(id)->isEnabled(); }

  ScriptedDialogs dialogs;
  tarvix::test::TempDir home{"tarvix-home"};
  std::unique_ptr<CMyTarvixDlg> main;
  std::array<std::string, 4> saved_;
};

// Entering hands the device over. The main window drops its connection and stops timers 0, 1 and
// 4, leaving only timer 3 running.
TEST_F(Maintenance, EnterTakesTheDeviceAndBackHandsItOver) {
  enter();
  // The window says which card it works on, before anything else.
  EXPECT_EQ(adv().fieldText(app::IDC_OUTPUT),
            "Card: QX4100 USB, USB\\VID_2E4C&PID_0151\\1-1, USB port 1-1");
  EXPECT_EQ(nullptr, window().connection());
  // The id is streamed into the failure message so it is clear which timer was still running.
  for (int id : {0, 1, 4}) EXPECT_FALSE(window().timers().isActive(id)) << id;
  EXPECT_FALSE(window().control(app::IDC_UVC1)->isEnabled());
  EXPECT_TRUE(window().timers().isActive(3));
  window().OnCommand(app::IDC_RESET_DEVICE);  // ignored while maintenance is shown
  // Timer 0 staying stopped shows the reset command did not restart discovery.
  EXPECT_FALSE(window().timers().isActive(0));
  EXPECT_EQ("00", adv().fieldText(app::IDC_I2C_WRITE_DATA));
  EXPECT_EQ("1", adv().fieldText(app::IDC_I2C_COUNT));
  // Timer 1 refreshes which buttons are enabled, so it runs before any `enabled` check.
  adv().OnTimer(1);
  EXPECT_TRUE(enabled(app::IDC_I2C_READ));
  EXPECT_FALSE(enabled(app::IDC_START_UPDATE));  // no image chosen

  adv().OnCommand(app::IDC_BACK);
  EXPECT_FALSE(adv().isVisible());
  EXPECT_EQ(nullptr, adv().connection());
  // Back restores the main window's intervals, 500 ms for timer 0 and 1000 ms for timer 4. One
  // discovery tick then takes the device back.
  EXPECT_EQ(500, window().timers().interval(0));
  EXPECT_EQ(1000, window().timers().interval(4));
  window().OnTimer(0);
  EXPECT_NE(nullptr, window().connection());
  EXPECT_TRUE(window().control(app::IDC_UVC1)->isEnabled());
}

TEST_F(Maintenance, FirmwareUpdateWritesTheImageAndReportsTheVersion) {
  enter();
  const std::string image = testFile("fx3/isensor_fx3_firmware.img");
  dialogs.files.push_back(QString::fromStdString(image));
  adv().OnCommand(app::IDC_BROWSE_IMAGE);
  // HOME points at the temporary folder, so `QDir::homePath()` is that folder here.
  EXPECT_EQ(QDir::homePath(), dialogs.folders.back());  // the first browse starts at home
  EXPECT_EQ("Firmware images (*.bit *.img)", dialogs.filters.back());
  adv().OnTimer(1);
  ASSERT_TRUE(enabled(app::IDC_START_UPDATE));
  adv().OnCommand(app::IDC_START_UPDATE);
  ASSERT_EQ(1u, dialogs.questions.size());
  EXPECT_TRUE(adv().busy());
  std::vector<QString> texts;
  // Bar texts are collected during the run, so the phases in between can be checked and not only
  // the final text.
  ASSERT_TRUE(tickUntilMessage(&texts));
  EXPECT_EQ("FW UPDATE COMPLETE!!", dialogs.messages.back());
  EXPECT_FALSE(adv().busy());
  auto saw = [&](const char* phase) {
    return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(phase); });
  };
  EXPECT_TRUE(saw("Waiting for the device to come back"));
  EXPECT_TRUE(saw("Complete Percentage : 100.0%"));
  EXPECT_TRUE(barText().startsWith("Firmware version 2024.12.31")) << barText().toStdString();
  const auto bytes = tarvix::test::fileBytes(image);
  // The flash is compared from offset 0 for the image's full length, so each byte of the image
  // must have landed.
  EXPECT_EQ(bytes, dev()->readFlash(0, bytes.size()));
  EXPECT_TRUE(sawLine("Burning successfully"));
  // Back works again and the next browse starts where the image was.
  adv().OnCommand(app::IDC_BACK);
  EXPECT_FALSE(adv().isVisible());
  // The empty queued answer cancels this browse; only the folder it was opened at matters.
  dialogs.files.push_back({});
  window().OnCommand(app::IDC_UPDATE_FIRMWARE);
  adv().OnCommand(app::IDC_BROWSE_IMAGE);
  EXPECT_EQ(QString::fromStdString(std::filesystem::path(image).parent_path().string()),
            dialogs.folders.back());
}

TEST_F(Maintenance, FailedUpdatesSayWhatFailedAndEndTheBusyState) {
  struct Case {
    const char* name;
    bool unplugDuring;  // with the download held at its first wait
    const char* expected;
  } cases[] = {
      {"erase never finishes", false, "the old image in that area was erased"},
      {"device unplugged", true, "Firmware update failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a fresh window and a freshly plugged device, because the unplug case
    // leaves port 1 empty.
    main.reset();
    emulator.plug(1);
    tarvix::emu::DeviceFaults faults;
    // Exactly one fault per case: either the erase hangs, or the device is taken away while the
    // update is held at the gate.
    faults.eraseNeverFinishes = !c.unplugDuring;
    emulator.setFaults(1, faults);
    enter();
    dialogs.files.push_back(QString::fromStdString(testFile("fx3/isensor_fx3_firmware.img")));
    adv().OnCommand(app::IDC_BROWSE_IMAGE);
    if (c.unplugDuring) {
      // The gate is closed before the update starts, so its first protocol wait blocks. Busy-state
      // behaviour can then be checked while the update is running.
      gateOpen = false;
      gateWaits = 0;
      tarvix::link::setProtocolWait(&gatedWait);
    }
    adv().OnCommand(app::IDC_START_UPDATE);
    if (c.unplugDuring) {
      ASSERT_TRUE(waitUntil([&] { return gateWaits.load() > 0; }));
      // Busy: Back and closing the program are refused.
      adv().OnTimer(1);
      EXPECT_FALSE(enabled(app::IDC_BACK));
      adv().OnCommand(app::IDC_BACK);
      EXPECT_TRUE(adv().isVisible());
      // Closing the program is refused while busy. The window stays visible and a message explains
      // why.
      window().close();
      EXPECT_TRUE(window().isVisible());
      EXPECT_TRUE(dialogs.messages.back().contains("firmware update is running"));
      // The device is removed while the update is still held; opening the gate then lets the
      // update hit the missing device.
      emulator.unplug(1);
      gateOpen = true;
    }
    ASSERT_TRUE(tickUntilMessage());
    const QString message = dialogs.messages.back();
    EXPECT_TRUE(message.startsWith("Firmware update failed")) << message.toStdString();
    // The erase began: the next open must say so.
    EXPECT_TRUE(tarvix::maint::UpdateJournal::find(adv().deviceId()).has_value());
    EXPECT_TRUE(message.contains(c.expected)) << message.toStdString();
    // One account of the flash, with the warning icon: erased, so the update must run again.
    EXPECT_TRUE(message.contains("Run the update again before you use the device.")) << message.toStdString();
    EXPECT_FALSE(message.contains("may still be in place")) << message.toStdString();
    ASSERT_FALSE(dialogs.warnings.empty());
    // The failure is reported once, as a warning-icon box. That box is the same text as the last
    // message.
    EXPECT_EQ(dialogs.warnings.back(), message);
    for (const QString& m : dialogs.messages) EXPECT_NE("FW UPDATE COMPLETE!!", m);
    EXPECT_FALSE(adv().busy());
    // After a failure the bar goes back to "0%" rather than showing a partial percentage.
    EXPECT_EQ("0%", barText());
    adv().OnTimer(1);
    EXPECT_TRUE(enabled(app::IDC_BACK));
    adv().OnCommand(app::IDC_BACK);
    EXPECT_FALSE(adv().isVisible());
    // The protocol wait and the device faults are restored at the end of each case, so the next
    // case starts clean.
    tarvix::link::setProtocolWait(&noWait);
    emulator.setFaults(1, {});
  }
}

// The flash is erased only after the user has seen which card, which file, what kind of image
// and which range of the flash; a cancel leaves the card untouched.
TEST_F(Maintenance, AnUpdateAsksFirstNamingTheCardTheImageAndTheErasedFlash) {
  // Each expected erase range follows from 64 KiB (0x10000) sectors. Sectors 0 to 2 span 0x000000
  // to 0x02FFFF, and sectors 4 to 12, nine sectors, span 0x040000 to 0x0CFFFF.
  const struct {
    const char* file;
    const char* kind;
    const char* erase;
  } cases[] = {
      {"fx3/isensor_fx3_firmware.img", "Kind: USB-controller image (.img)",
       "Erase: sectors 0 to 2 (3 of 64 KiB), flash 0x000000 to 0x02FFFF"},
      {"fpga/ecp5_25f_ecppack_uncompressed.bit", "Kind: FPGA bitstream (.bit)",
       "Erase: sectors 4 to 12 (9 of 64 KiB), flash 0x040000 to 0x0CFFFF"},
  };
  enter();
  // Every confirmation is refused, so each case checks what a cancel leaves behind.
  dialogs.answer = false;
  // 0xD0000 bytes covers both ranges above, whose last byte is 0x0CFFFF.
  const auto flash = dev()->readFlash(0, 0xD0000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = QString::fromStdString(testFile(c.file));
    dialogs.files.push_back(path);
    adv().OnCommand(app::IDC_BROWSE_IMAGE);
    // Earlier questions and traffic are cleared so the checks below see only this start command.
    dialogs.questions.clear();
    dev()->clearTraffic();
    adv().OnCommand(app::IDC_START_UPDATE);
    ASSERT_EQ(1u, dialogs.questions.size());
    const QStringList lines = dialogs.questions.back().split('\n');
    for (const QString& line :
         {QString("Card: QX4100 USB, USB\\VID_2E4C&PID_0151\\1-1, USB port 1-1"), "File: " + path,
          QString(c.kind), QString(c.erase)})
      EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << dialogs.questions.back().toStdString();
    EXPECT_EQ("Write firmware", dialogs.actions.back());
    // Cancelled: nothing sent, nothing locked, nothing running.
    EXPECT_TRUE(dev()->traffic().reports.empty());
    EXPECT_FALSE(adv().busy());
    EXPECT_FALSE(tarvix::maint::UpdateJournal::find(adv().deviceId()).has_value());
    EXPECT_TRUE(adv().fieldText(app::IDC_OUTPUT).endsWith("The firmware update was cancelled; nothing was written."));
    std::string busy;
    // Taking the write lock here succeeds only if the cancelled update left no lock on the device.
    // On failure `busy` says who holds it.
    EXPECT_TRUE(tarvix::maint::lockDeviceForWriting(adv().deviceId(), "a test", busy).has_value()) << busy;
  }
  EXPECT_EQ(flash, dev()->readFlash(0, 0xD0000));
}

// Before an EDID is written the user learns what the command line would say: a wrong checksum,
// and that on this card the three inputs share one memory, so any write replaces all three.
TEST_F(Maintenance, AnEdidWriteWarnsAndAsksFirst) {
  const char* const shared =
      "Note: on this device HDMI, VGA and DVI share EDID memory 0x50; this write replaces the EDID "
      "of every input.";
  // The cases pick two different inputs, and both read back the EDID at address 0x50. That shows
  // the three inputs share one memory on this device.
  const struct {
    int port;
    const char* file;
    const char* input;
    bool badChecksum;  // in its extension block
  } cases[] = {
      {1, "edid/lg_37lg5000_hdmi_badcsum_256.bin", "VGA", true},
      {0, "edid/dell_p2415q_hdmi20_256.bin", "HDMI", false},
  };
  enter();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = QString::fromStdString(testFile(c.file));
    dialogs.files.push_back(path);
    // 1053 + port is the command that takes the next queued file for that port's EDID.
    adv().OnCommand(1053 + c.port);
    // The EDID and the last backup path are captured before the refused write, so both can be
    // checked as unchanged.
    const auto before = dev()->edid(0x50);
    const QString backup = adv().lastEdidBackup();
    dialogs.answer = false;
    dialogs.questions.clear();
    dev()->clearTraffic();
    adv().OnCommand(app::IDC_WRITE_EDID_HDMI + c.port);
    ASSERT_EQ(1u, dialogs.questions.size());
    const QString& q = dialogs.questions.back();
    const QStringList lines = q.split('\n');
    EXPECT_EQ("Write this EDID to the card's " + QString(c.input) + " input?", lines.first());
    EXPECT_TRUE(lines.contains("Card: QX4100 USB, USB\\VID_2E4C&PID_0151\\1-1, USB port 1-1")) << q.toStdString();
    EXPECT_TRUE(lines.contains("File: " + path)) << q.toStdString();
    EXPECT_TRUE(lines.contains(shared)) << q.toStdString();
    EXPECT_EQ(c.badChecksum,
              lines.contains("Warning: the checksum of block 1 is wrong; the block is written as it is."))
        << q.toStdString();
    EXPECT_EQ("Write EDID", dialogs.actions.back());
    EXPECT_TRUE(dev()->traffic().reports.empty());
    EXPECT_EQ(before, dev()->edid(0x50));
    // An unchanged backup path shows no backup was taken before the user answered.
    EXPECT_EQ(backup, adv().lastEdidBackup()) << "backed up before the answer";

    dialogs.answer = true;
    adv().OnCommand(app::IDC_WRITE_EDID_HDMI + c.port);
    EXPECT_EQ("The EDID data is written successfully.", dialogs.messages.back());
    const auto bytes = tarvix::test::fileBytes(path.toStdString());
    const auto now = dev()->edid(0x50);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), now->begin(), now->end()));
  }
}

// The card resets after an update; one that does not come back is not reported as a success,
// and the window notices when it does come back.
TEST_F(Maintenance, AnUpdateAfterWhichTheCardStaysAwaySaysSo) {
  enter();
  // A one-hour reset delay keeps the device away for the rest of the test. A zero return wait
  // makes the update give up on it at once, which is why the message reads "within 0 s".
  dev()->setResetDelay(std::chrono::hours(1));
  adv().setDeviceReturnWait(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  dialogs.files.push_back(QString::fromStdString(testFile("fx3/isensor_fx3_firmware.img")));
  adv().OnCommand(app::IDC_BROWSE_IMAGE);
  adv().OnCommand(app::IDC_START_UPDATE);
  ASSERT_TRUE(tickUntilMessage());
  const QString said = dialogs.messages.back();
  EXPECT_TRUE(said.startsWith("The firmware was written, but the card has not come back within 0 s.\n"))
      << said.toStdString();
  ASSERT_FALSE(dialogs.warnings.empty());
  EXPECT_EQ(said, dialogs.warnings.back());
  for (const QString& m : dialogs.messages) EXPECT_NE("FW UPDATE COMPLETE!!", m);
  // The bar keeps saying the device is away, and the tools that need the device stay disabled
  // while Back is enabled again.
  EXPECT_EQ("The device has not come back yet", barText());
  EXPECT_FALSE(adv().busy());
  adv().OnTimer(1);
  EXPECT_TRUE(enabled(app::IDC_BACK));
  EXPECT_FALSE(enabled(app::IDC_I2C_READ));

  // With no reset delay the device is on the bus again, and each timer 0 tick looks for it until
  // the window reconnects.
  dev()->setResetDelay(std::chrono::milliseconds(0));  // back on the bus
  ASSERT_TRUE(waitUntil([&] {
    adv().OnTimer(0);
    return adv().connection() != nullptr;
  }));
  EXPECT_TRUE(barText().startsWith("Firmware version 2024.12.31")) << barText().toStdString();
  adv().OnTimer(1);
  EXPECT_TRUE(enabled(app::IDC_I2C_READ));
  // The warning is shown once: the device coming back adds no second warning.
  EXPECT_EQ(1u, dialogs.warnings.size()) << "told once";
}

TEST_F(Maintenance, AnotherWriterKeepsTheWindowOffTheDevice) {
  enter();
  std::string busy;
  // `other` holds the write lock for the rest of the test, standing in for a second program
  // writing to the same device.
  const auto other = tarvix::maint::lockDeviceForWriting(adv().deviceId(), "a firmware update", busy);
  ASSERT_TRUE(other.has_value());
  // The files are answered in order: the image for the firmware browse, then the EDID for the
  // browse one command id above it.
  dialogs.files = {QString::fromStdString(testFile("fx3/isensor_fx3_firmware.img")),
                   QString::fromStdString(testFile("edid/dell_p2415q_hdmi20_256.bin"))};
  adv().OnCommand(app::IDC_BROWSE_IMAGE);
  adv().OnCommand(app::IDC_BROWSE_IMAGE + 1);
  adv().setFieldText(app::IDC_I2C_DEVICE, "50");
  adv().setFieldText(app::IDC_I2C_REGISTER, "08");
  adv().setFieldText(app::IDC_I2C_WRITE_DATA, "AA");
  const auto edid = dev()->edid(0x50);
  dev()->clearTraffic();
  // Each of the three writes must be refused with a message naming what holds the lock, and none
  // may send a report to the device.
  for (int id : {int(app::IDC_START_UPDATE), int(app::IDC_WRITE_EDID_HDMI), int(app::IDC_I2C_WRITE)}) {
    adv().OnCommand(id);
    EXPECT_TRUE(dialogs.messages.back().startsWith("device busy: a firmware update is running (pid "))
        << dialogs.messages.back().toStdString();
  }
  EXPECT_FALSE(adv().busy());
  EXPECT_TRUE(dev()->traffic().reports.empty());
  EXPECT_EQ(dev()->edid(0x50), edid);

  // The main window's own writes: the refusal is shown, and the buttons keep the device's state.
  adv().OnCommand(app::IDC_BACK);
  window().OnTimer(0);
  ASSERT_NE(nullptr, window().connection());
  // Each main-window write is refused the same way, with its own closing sentence after the busy
  // text.
  for (const auto& [id, said] : {std::pair{int(app::IDC_BULK), "The transfer mode was not changed."},
                                 std::pair{int(app::IDC_SAVE_SETTING), "The settings were not saved."}}) {
    dialogs.messages.clear();
    static_cast<QAbstractButton*>(window().control(id))->click();
    ASSERT_EQ(dialogs.messages.size(), 1u) << said;
    EXPECT_TRUE(dialogs.messages.back().startsWith("device busy: a firmware update is running (pid "));
    EXPECT_TRUE(dialogs.messages.back().endsWith(said)) << dialogs.messages.back().toStdString();
  }
  // The transfer-mode radio buttons keep the device's state instead of showing the refused choice.
  EXPECT_TRUE(static_cast<QAbstractButton*>(window().control(app::IDC_ISOCHRONOUS))->isChecked());
  EXPECT_FALSE(static_cast<QAbstractButton*>(window().control(app::IDC_BULK))->isChecked());
}

// An update that ended early is told of at the next open, once, and in the maintenance window.
TEST_F(Maintenance, AnInterruptedUpdateIsToldOfAtTheNextOpen) {
  const std::string id = "USB\\VID_2E4C&PID_0151\\1-1";
  std::string error;
  // An entry is recorded before any window exists, just as an update that ended early would leave
  // it.
  ASSERT_TRUE(tarvix::maint::UpdateJournal::record(
      {id, "1-1", tarvix::maint::ImageKind::Bit, "/home/u/fpga.bit", 1700000000}, error))
      << error;
  // The text the program shows is built from the journal entry itself, so the window's messages
  // can be compared with it exactly.
  const QString told = QString::fromStdString(
      tarvix::maint::UpdateJournal::describe(*tarvix::maint::UpdateJournal::find(id)));
  EXPECT_TRUE(told.startsWith("The last update of this card's FPGA firmware was interrupted "
                              "(started 2023-11-1"))
      << told.toStdString();
  EXPECT_TRUE(told.endsWith(", file /home/u/fpga.bit): its flash may be partly erased; run that "
                            "update again before using the card."))
      << told.toStdString();
  window().OnTimer(0);
  ASSERT_FALSE(dialogs.messages.empty());
  EXPECT_EQ(told, dialogs.messages.back());
  const size_t shown = dialogs.messages.size();
  // A second discovery pass must not show the entry again, although it is still on record.
  window().RestartDiscovery();
  window().OnTimer(0);
  EXPECT_EQ(shown, dialogs.messages.size()) << "asked again at every open";
  window().OnCommand(app::IDC_UPDATE_FIRMWARE);
  const QString output = adv().fieldText(app::IDC_OUTPUT);
  // The maintenance window's output starts with the card line and ends with the same account.
  EXPECT_TRUE(output.startsWith("Card: QX4100 USB") && output.endsWith(told)) << output.toStdString();
}

// Asked to end (a signal) while the flash is written, the program ends only after the update.
TEST_F(Maintenance, AClosingRequestDuringAnUpdateWaitsForItsEnd) {
  // A signal and the window manager's close button: both keep the window through the update,
  // say why, and are carried out once it has finished.
  const struct {
    const char* who;
    std::function<void(CMyTarvixDlg&)> ask;
  } askers[] = {
      {"SIGTERM", [](CMyTarvixDlg& w) { w.requestClose("SIGTERM"); }},
      {"the window manager", [](CMyTarvixDlg& w) { w.close(); }},
  };
  for (const auto& asker : askers) {
    SCOPED_TRACE(asker.who);
    enter();
    dialogs.messages.clear();
    {
      // The log lines are cleared under `linesMutex`, as the capture elsewhere guards them with
      // it, so this asker's checks see only its own run.
      std::lock_guard lock(linesMutex);
      lines.clear();
    }
    dialogs.files.push_back(QString::fromStdString(testFile("fx3/isensor_fx3_firmware.img")));
    adv().OnCommand(app::IDC_BROWSE_IMAGE);
    gateOpen = false;
    gateWaits = 0;
    tarvix::link::setProtocolWait(&gatedWait);
    adv().OnCommand(app::IDC_START_UPDATE);
    ASSERT_TRUE(waitUntil([&] { return gateWaits.load() > 0; }));
    // Begun: the update is on record until it has finished.
    EXPECT_TRUE(tarvix::maint::UpdateJournal::find(adv().deviceId()).has_value());
    asker.ask(window());
    // Asking twice checks that a repeated request adds no second message or log line.
    asker.ask(window());  // asked twice: one answer is enough
    EXPECT_TRUE(window().isVisible());
    // While the gate holds the update the program must neither end nor have logged the burn's
    // success.
    EXPECT_FALSE(sawLine("Success to burn FPGA firmware !"));
    gateOpen = true;
    ASSERT_TRUE(tickUntilMessage());
    EXPECT_EQ("FW UPDATE COMPLETE!!", dialogs.messages.back());
    EXPECT_TRUE(sawLine("Success to burn FPGA firmware !"));
    // Once the update finishes its journal entry is removed, and the close that was put off is
    // carried out.
    EXPECT_FALSE(tarvix::maint::UpdateJournal::find(adv().deviceId()).has_value());
    EXPECT_TRUE(waitUntil([&] { return !window().isVisible(); }));
    // Told once, in the way the asker can see.
    const auto told = std::count_if(dialogs.messages.begin(), dialogs.messages.end(), [](const QString& m) {
      return m.startsWith("A firmware update is running.");
    });
    // A SIGTERM gets no message box, only a log line; the close button gets exactly one box.
    EXPECT_EQ(told, std::string(asker.who) == "SIGTERM" ? 0 : 1);
    EXPECT_EQ(sawLine("SIGTERM: Tarvix closes once the firmware update has finished."),
              std::string(asker.who) == "SIGTERM");
    // The closed window is destroyed, so the next asker gets a fresh one through `window()`.
    main.reset();  // the next asker meets a window of its own
  }
}

// A refused file says why, under the message the window has always given; nothing is sent.
TEST_F(Maintenance, RejectedFilesSayWhyAndSendNothing) {
  enter();
  tarvix::test::TempDir dir("tarvix-bad");
  const auto badImage = dir.path() / "bad.img";
  std::ofstream(badImage) << "not an image at all";
  auto edid = tarvix::test::fileBytes(testFile("edid/dell_p2415q_hdmi20_256.bin"));
  auto file = [&](const char* name, std::vector<uint8_t> bytes) {
    const auto p = dir.path() / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p.string();
  };
  auto noHeader = edid;
  // Changing byte 1 breaks the fixed eight-byte header, which the reason quotes as expected and
  // found.
  noHeader[1] = 0x12;
  // The first 128 bytes of a 256-byte EDID keep byte 0x7E, which still announces one extension
  // block, but the file holds none.
  auto extensions = std::vector<uint8_t>(edid.begin(), edid.begin() + 128);
  const struct {
    std::string path;
    std::string reason;
  } edids[] = {
      {file("short.bin", std::vector<uint8_t>(10, 0)), "is 10 bytes; an EDID file is 128 or 256 bytes"},
      {file("header.bin", noHeader),
       "does not start with the EDID header: expected 00 FF FF FF FF FF FF 00 at offset 0, found 00 12 FF FF FF FF FF 00"},
      {file("extensions.bin", extensions),
       "announces 1 extension block at offset 0x7E, but its 128 bytes hold 0"},
      {file("edid.txt", edid), "must be named *.bin"},
  };
  dialogs.files = {QString::fromStdString(badImage.string())};
  adv().OnCommand(app::IDC_BROWSE_IMAGE);
  dev()->clearTraffic();
  adv().OnCommand(app::IDC_START_UPDATE);
  // A file that is not an image is refused at start: the update never becomes busy and no question
  // is asked.
  EXPECT_TRUE(dialogs.messages.back().startsWith("The file data is incorrect !"));
  EXPECT_FALSE(adv().busy());
  for (const auto& e : edids) {
    SCOPED_TRACE(e.path);
    dialogs.files = {QString::fromStdString(e.path)};
    adv().OnCommand(app::IDC_BROWSE_IMAGE + 1);
    adv().OnCommand(app::IDC_WRITE_EDID_HDMI);
    // Every EDID refusal keeps the same first line, followed by the path and the reason on the
    // second line.
    EXPECT_EQ(QString::fromStdString("The edid file data is incorrect !\n" + e.path + " " + e.reason),
              dialogs.messages.back());
  }
  // None of the refused files reached a confirmation, and nothing was sent to the device.
  EXPECT_TRUE(dialogs.questions.empty());
  EXPECT_TRUE(dev()->traffic().reports.empty());
}

TEST_F(Maintenance, EdidWriteBacksUpThenWritesAndReadsEachInput) {
  enter();
  const char* files[3] = {"edid/dell_p2415q_hdmi20_256.bin", "edid/dell_e178wfp_vga_128.bin",
                          "edid/apple_cinemahd30_dvi_256.bin"};
  for (int port = 0; port < 3; ++port) {
    SCOPED_TRACE(port);
    // The I2C address of each input's EDID is derived from the port and the device's USB ids, so
    // the checks follow the device's own layout.
    const uint8_t address = tarvix::edidI2cAddress(port, 0x2E4C, 0x0151);
    const auto before = dev()->edid(address);
    ASSERT_TRUE(before.has_value());
    dialogs.files.push_back(QString::fromStdString(testFile(files[port])));
    adv().OnCommand(1053 + port);
    adv().OnCommand(app::IDC_WRITE_EDID_HDMI + port);
    EXPECT_EQ("The EDID data is written successfully.", dialogs.messages.back());
    // The EDID the input had is kept, and the output box says where.
    const QString backup = adv().lastEdidBackup();
    ASSERT_FALSE(backup.isEmpty());
    EXPECT_TRUE(backup.startsWith(CMyAdvancedDlg::edidBackupFolder()));
    EXPECT_TRUE(adv().fieldText(app::IDC_OUTPUT).contains(backup));
    const auto saved = tarvix::test::fileBytes(backup.toStdString());
    // The backup file must hold exactly the EDID the input had before the write.
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), before->begin(), before->end()));
    auto expected = tarvix::test::fileBytes(testFile(files[port]));
    // A 128-byte file is padded with zeros to 256 bytes for the comparison, so the second half of
    // the memory must read back as zeros.
    expected.resize(256, 0);
    const auto now = dev()->edid(address);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), now->begin(), now->end()));

    adv().OnCommand(app::IDC_EDID_SOURCE_HDMI + port);
    adv().OnCommand(app::IDC_READ_EDID);
    const QString out = adv().fieldText(app::IDC_OUTPUT);
    // After choosing the input and reading, the output starts with the card line and shows the
    // EDID header as a hex dump.
    EXPECT_TRUE(out.startsWith("Card: ") && out.contains("\n 00  FF  FF  FF  FF  FF  FF  00 ")) << out.toStdString();
    EXPECT_TRUE(out.contains("Manufacturer ")) << out.toStdString();
  }
  EXPECT_TRUE(sawLine("Success to read EDID !"));
}

TEST_F(Maintenance, I2cToolReadsAndWritesRegisters) {
  enter();
  adv().setFieldText(app::IDC_I2C_DEVICE, "55");
  adv().setFieldText(app::IDC_I2C_REGISTER, "08");
  adv().setFieldText(app::IDC_I2C_WRITE_DATA, "03");
  // "kept" is put in the read field to show that a write leaves the read field alone.
  adv().setFieldText(app::IDC_I2C_READ_DATA, "kept");
  adv().OnCommand(app::IDC_I2C_WRITE);
  // On the emulated device register 08 of I2C device 55 sets the controller's audio input, so the
  // write's effect shows there.
  EXPECT_EQ(3, dev()->controller().audioInput);
  EXPECT_EQ("kept", adv().fieldText(app::IDC_I2C_READ_DATA));
  EXPECT_TRUE(adv().fieldText(app::IDC_OUTPUT).endsWith("Wrote 1 byte to register 08 of I2C device 55: 03"))
      << adv().fieldText(app::IDC_OUTPUT).toStdString();
  adv().setFieldText(app::IDC_I2C_READ_DATA, "");
  adv().OnCommand(app::IDC_I2C_READ);
  // Read bytes are shown as two hex digits each, each followed by a space, hence "03 ".
  EXPECT_EQ("03 ", adv().fieldText(app::IDC_I2C_READ_DATA));

  // A whole transfer: 32 bytes, the field not cut short.
  QString bytes;
  // Builds 32 bytes of A0 to AF twice, each as "XX ". The output line quotes them without the
  // trailing space, hence `trimmed()`.
  for (int i = 0; i < 32; ++i) bytes += QString::asprintf("%02X ", 0xA0 + i % 16);
  adv().setFieldText(app::IDC_I2C_DEVICE, "0x50");
  adv().setFieldText(app::IDC_I2C_REGISTER, "20");
  adv().setFieldText(app::IDC_I2C_COUNT, "32");
  adv().setFieldText(app::IDC_I2C_WRITE_DATA, bytes);
  adv().OnCommand(app::IDC_I2C_WRITE);
  EXPECT_TRUE(adv().fieldText(app::IDC_OUTPUT).endsWith("Wrote 32 bytes to register 20 of I2C device 50: " + bytes.trimmed()))
      << adv().fieldText(app::IDC_OUTPUT).toStdString();
  const auto edid = *dev()->edid(0x50);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(0xA0 + i % 16, edid[0x20 + i]) << i;
  adv().OnCommand(app::IDC_I2C_READ);
  EXPECT_EQ(bytes, adv().fieldText(app::IDC_I2C_READ_DATA));
  // "0x50" is accepted and written back to the field as "50".
  EXPECT_EQ("50", adv().fieldText(app::IDC_I2C_DEVICE));

  // The device does not answer: said so, and no zeros shown as its bytes.
  tarvix::emu::DeviceFaults refuse;
  // With reports 0x09 and 0x0B refused, the read shows no bytes at all rather than zeros, and the
  // write fails with a warning.
  refuse.refusedReports = {0x09, 0x0B};
  emulator.setFaults(1, refuse);
  adv().OnCommand(app::IDC_I2C_READ);
  EXPECT_EQ("", adv().fieldText(app::IDC_I2C_READ_DATA));
  EXPECT_TRUE(adv().fieldText(app::IDC_OUTPUT).endsWith("The I2C read failed: register 20 of I2C device 50 did not answer."))
      << adv().fieldText(app::IDC_OUTPUT).toStdString();
  adv().OnCommand(app::IDC_I2C_WRITE);
  ASSERT_FALSE(dialogs.warnings.empty());
  EXPECT_EQ("The I2C write failed: register 20 of I2C device 50 refused it or did not answer.",
            dialogs.warnings.back());
}

// Fields that do not make a request are refused with the reason, and nothing is sent: no
// address or data cut to fit, no unreadable byte written as 00.
TEST_F(Maintenance, I2cToolRefusesFieldsThatDoNotMakeARequest) {
  const struct {
    const char* device;
    const char* reg;
    const char* count;
    const char* data;
    int button;
    const char* said;
  } cases[] = {
      {"50", "00", "2", "50zz", app::IDC_I2C_WRITE,
       "Nothing was written: write data byte 1 must be hexadecimal, 00 to FF (got '50zz')."},
      {"50", "00", "1", "q", app::IDC_I2C_WRITE,
       "Nothing was written: write data byte 1 must be hexadecimal, 00 to FF (got 'q')."},
      {"50", "00", "3", "11 22", app::IDC_I2C_WRITE,
       "Nothing was written: the write data holds 2 bytes, but # bytes is 3."},
      {"150", "00", "1", "33", app::IDC_I2C_WRITE,
       "Nothing was written: the device address must be hexadecimal, 00 to 7F (got '150')."},
      {"50", "1FF", "1", "33", app::IDC_I2C_WRITE,
       "Nothing was written: the register must be hexadecimal, 00 to FF (got '1FF')."},
      {"50", "00", "0", "", app::IDC_I2C_READ, "Nothing was read: # bytes must be a number from 1 to 32 (got '0')."},
      {"50", "00", "33", "", app::IDC_I2C_READ, "Nothing was read: # bytes must be a number from 1 to 32 (got '33')."},
      {"zz", "00", "1", "", app::IDC_I2C_READ,
       "Nothing was read: the device address must be hexadecimal, 00 to 7F (got 'zz')."},
  };
  enter();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    // The read field is set to "kept" in each case so the test can check a refusal leaves it as it
    // was. The device field must also come back exactly as typed, neither corrected nor cut.
    adv().setFieldText(app::IDC_I2C_DEVICE, c.device);
    adv().setFieldText(app::IDC_I2C_REGISTER, c.reg);
    adv().setFieldText(app::IDC_I2C_COUNT, c.count);
    adv().setFieldText(app::IDC_I2C_WRITE_DATA, c.data);
    adv().setFieldText(app::IDC_I2C_READ_DATA, "kept");
    dev()->clearTraffic();
    dialogs.messages.clear();
    adv().OnCommand(c.button);
    // Exactly one message, and no report sent: the fields are checked before anything goes to the
    // device.
    ASSERT_EQ(1u, dialogs.messages.size());
    EXPECT_EQ(c.said, dialogs.messages.back());
    EXPECT_TRUE(dev()->traffic().reports.empty());
    EXPECT_EQ("kept", adv().fieldText(app::IDC_I2C_READ_DATA));
    EXPECT_EQ(c.device, adv().fieldText(app::IDC_I2C_DEVICE));
  }
}

TEST_F(Maintenance, CtrlDOpensTheOptionsOnlyFromTheVisibleWindow) {
  // With only the main window shown, the hot key does nothing.
  window().OnTimer(0);
  adv().OnHotKey();
  EXPECT_FALSE(adv().options().isVisible());
  enter();
  adv().OnHotKey();
  EXPECT_TRUE(adv().options().isVisible());
  // The options window works on the maintenance window's connection, and Back hides it together
  // with its parent.
  EXPECT_EQ(adv().connection(), adv().options().connection());
  adv().OnCommand(app::IDC_BACK);
  EXPECT_FALSE(adv().options().isVisible());
}

TEST_F(Maintenance, OptionsButtonsReportTheDevicesAnswer) {
  enter();
  adv().OnHotKey();
  app::MyAdvancedOptionsDlg& options = adv().options();
  // Edit 1061 and command 1062 set the video filter name, as the controller's `videoName` shows.
  options.edit(1061)->setText("Studio Cam");
  options.OnCommand(1062);
  EXPECT_EQ("Success to set video filter name !", dialogs.messages.back());
  EXPECT_EQ("Studio Cam", dev()->controller().videoName);
  options.OnCommand(1070);
  EXPECT_EQ("Success to write updated filter name !", dialogs.messages.back());
  tarvix::emu::DeviceFaults refuse;
  // With report 0x0B refused, command 1069 reports its failure.
  refuse.refusedReports = {0x0B};
  emulator.setFaults(1, refuse);
  options.OnCommand(1069);
  EXPECT_EQ("Fail to clear serial number !", dialogs.messages.back());
  const size_t shown = dialogs.messages.size();
  options.setConnection(nullptr);
  // Without a connection the command shows no message at all.
  options.OnCommand(1064);
  EXPECT_EQ(shown, dialogs.messages.size());
}

// The options file as it stands: what is at the path (never followed) and, for a file, its
// bytes and which file it is. Equal before and after: nothing was written.
struct OptionsFileState {
  // The file type, inode and modification time catch a replaced or rewritten file even when its
  // bytes come out the same.
  mode_t type = 0;
  ino_t inode = 0;
  int64_t mtimeNs = 0;
  std::string bytes;
  bool operator==(const OptionsFileState&) const = default;
};
// Lets gtest print a state on failure. The type is printed in octal, so a regular file shows as
// 0100000.
void PrintTo(const OptionsFileState& s, std::ostream* os) {
  *os << "type 0" << std::oct << s.type << std::dec << ", inode " << s.inode << ", mtime "
      << s.mtimeNs << " ns, " << s.bytes.size() << " bytes";
}
OptionsFileState optionsFileState() {
  const std::string path = app::MyAdvancedOptionsDlg::filePath().toStdString();
  OptionsFileState s;
  struct stat st {};
  // `lstat` does not follow a link, so a link is reported as itself. A missing path gives the
  // all-zero state, so two missing files compare equal.
  if (::lstat(path.c_str(), &st) != 0) return s;
  s.type = st.st_mode & S_IFMT;
  s.inode = st.st_ino;
  // Nanoseconds since the epoch: for example 2 s and 5 ns give 2000000005.
  s.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  // Bytes are read only from a regular file, so a FIFO is never opened and a directory is never
  // read.
  if (S_ISREG(st.st_mode)) {
    const auto b = tarvix::test::fileBytes(path);
    s.bytes.assign(b.begin(), b.end());
  }
  return s;
}

// Documents of a home of its own for one test.
class OptionsFile : public ::testing::Test {
 protected:
  // Only HOME is swapped here, because the options file path is built from it. Its folder is made
  // so that `write` can create the file.
  void SetUp() override {
    saved_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.path().c_str(), 1);
    path = app::MyAdvancedOptionsDlg::filePath().toStdString();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  }
  void TearDown() override {
    if (saved_.empty()) unsetenv("HOME"); else setenv("HOME", saved_.c_str(), 1);
  }
  // Each write replaces the whole file.
  void write(const std::string& bytes) { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; }
  std::string bytes() {
    const auto b = tarvix::test::fileBytes(path);
    return std::string(b.begin(), b.end());
  }

  tarvix::test::TempDir home{"tarvix-options"};
  std::string path;
  std::string saved_;
};

TEST_F(OptionsFile, RemembersTheLastEntries) {
  // The folder is empty at this point, so it can be removed. The first dialog must then create it
  // again.
  std::filesystem::remove(std::filesystem::path(path).parent_path());
  {
    app::MyAdvancedOptionsDlg first;  // first run: the folder is made, the edits are empty
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(path).parent_path()));
    EXPECT_TRUE(first.edit(1061)->text().isEmpty());
  }
  // Opening and closing without an edit creates no file.
  EXPECT_FALSE(std::filesystem::exists(path)) << "written without a change";
  write("Cam One\r\n");
  {
    app::MyAdvancedOptionsDlg second;
    EXPECT_EQ("Cam One", second.edit(1061)->text());
    EXPECT_TRUE(second.edit(1063)->text().isEmpty());
    second.edit(1067)->setText("SN-42");  // edited, never sent: still kept
  }
  EXPECT_EQ("Cam One\r\n\r\nSN-42\r\n", bytes());
  const OptionsFileState kept = optionsFileState();
  {
    app::MyAdvancedOptionsDlg third;
    EXPECT_EQ("SN-42", third.edit(1067)->text());
    third.edit(1063)->setText("typed");
    // Typing and then clearing leaves the text as loaded, so inode, time and bytes must all stay
    // the same.
    third.edit(1063)->setText("");  // and taken back: no change
  }
  EXPECT_EQ(kept, optionsFileState());
}

// It owns the first three lines: an edited one is replaced, the others stay as they were,
// however long, whatever their bytes and line ends.
TEST_F(OptionsFile, OnlyTheEditedLineIsReplaced) {
  const std::string longLine(40000, 'v');  // longer than an edit holds
  // The rest has non-UTF-8 bytes, a mixed CRLF and LF ending, and a last line without an ending.
  // It must come back byte for byte.
  const std::string rest = "# kept \xE9\xFF\r\n" + std::string(5000, 'x') + "\nlast without end";
  struct Case {
    const char* name;
    std::string before;
    int edit;
    std::string after;
  } cases[] = {
      {"audio name", "Video\r\nAudio\nSerial\n" + rest, 1063,
       "Video\r\nNew\nSerial\n" + rest},
      {"serial after a long line", longLine + "\nAudio\nSerial\n" + rest, 1067,
       longLine + "\nAudio\nNew\n" + rest},
      {"serial of a one-line file", "Video", 1067, "Video\n\nNew\n"},
  };
  // The last case shows the missing lines being added with LF: "Video" becomes "Video\n\nNew\n".
  for (const Case& c : cases) {
    write(c.before);
    {
      app::MyAdvancedOptionsDlg options;
      options.edit(c.edit)->setText("New");
    }
    // Only the first 200 bytes are printed, so a failure with the 40000-byte line stays readable.
    EXPECT_TRUE(bytes() == c.after) << c.name << ": " << bytes().substr(0, 200);
  }
}

// Closing the program used to rewrite the options file whether or not anything was typed.
TEST_F(Maintenance, ClosingTheWindowsLeavesTheOptionsFileAlone) {
  const std::string path = app::MyAdvancedOptionsDlg::filePath().toStdString();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The file has a fourth line the window does not own, so a rewrite would show up in the bytes as
  // well as in the inode or time.
  std::ofstream(path, std::ios::binary) << "Cam\r\nMic\nSN\nnot the window's\n";
  const OptionsFileState before = optionsFileState();
  enter();
  adv().OnHotKey();
  EXPECT_TRUE(adv().options().isVisible());
  adv().OnCommand(app::IDC_BACK);
  // Destroying the windows is what would write the file if anything did.
  main.reset();
  EXPECT_EQ(before, optionsFileState());
}

// A full disk, as a file size limit makes it: no half backup is left, and the EDID the input
// has is not replaced.
TEST_F(Maintenance, AnEdidBackupThatCannotBeWrittenLeavesNothingHalfDone) {
  enter();
  const auto before = dev()->edid(0x50);
  dialogs.files.push_back(QString::fromStdString(testFile("edid/dell_p2415q_hdmi20_256.bin")));
  adv().OnCommand(1053);
  rlimit saved{};
  // The old limits are saved so they can be put back right after the one write that must fail.
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
  // process.
  const auto handler = ::signal(SIGXFSZ, SIG_IGN);
  // 100 bytes is less than one 256-byte EDID, so the backup cannot be completed.
  const rlimit small{100, saved.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  adv().OnCommand(app::IDC_WRITE_EDID_HDMI);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, handler);
  const QString said = dialogs.messages.empty() ? QString() : dialogs.messages.back();
  EXPECT_TRUE(said.startsWith("Cannot save the current HDMI EDID to ")) << said.toStdString();
  EXPECT_TRUE(said.endsWith(": nothing was written.")) << said.toStdString();
  // The input's EDID is unchanged, because the write stops after the failed backup.
  EXPECT_EQ(before, dev()->edid(0x50));
  std::error_code ec;
  // `ec` absorbs a missing folder, in which case the loop finds nothing. Any entry found means a
  // partial backup was left behind.
  for (const auto& e : std::filesystem::directory_iterator(
           CMyAdvancedDlg::edidBackupFolder().toStdString(), ec))
    ADD_FAILURE() << e.path() << " was left behind";
}

// Not a file it reads (a FIFO, too large, binary) or not a regular file at all: left as it
// is, even after the user typed into every edit.
TEST_F(OptionsFile, AFileItDoesNotReadIsLeftAlone) {
  // `victim` is what the link case points at; if the link were followed, its contents would
  // change.
  const std::filesystem::path victim = home.path() / "notes.txt";
  std::ofstream(victim) << "my notes\n";
  struct Case {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600)); }},
      {"too large", [&] { write("Video\nAudio\nSerial\n" + std::string(70000, 'x')); }},
      {"binary", [&] { write(std::string("Video\nAudio\nSerial\n\0\x01\x02\n", 21)); }},
      {"link", [&] { std::filesystem::create_symlink(victim, path); }},
      {"directory", [&] { std::filesystem::create_directory(path); }},
  };
  for (const Case& c : cases) {
    // Clears whatever the previous case left at the path, be it file, FIFO, link or directory.
    std::filesystem::remove_all(path);
    c.make();
    // A reader on the FIFO, so a write into it would not block but show up here.
    tarvix::UniqueFd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const OptionsFileState before = optionsFileState();
    {
      app::MyAdvancedOptionsDlg options;
      // Every edit is changed, so a write would be attempted if the file were one the dialog
      // reads.
      for (int id : {1061, 1063, 1067}) options.edit(id)->setText("typed");
    }
    EXPECT_EQ(before, optionsFileState()) << c.name;
    char got[16];
    if (before.type == S_IFIFO) {
      // A read of 0 bytes or an error means nothing was written into the FIFO.
      EXPECT_LE(::read(reader.get(), got, sizeof got), 0) << c.name;
    }
    // The link was not followed: the file it points at still holds its own text.
    EXPECT_EQ("my notes\n", tarvix::readFile(victim).value_or("")) << c.name;
  }
}

}  // namespace

namespace {

// A card's files come as .BIT, .Img or .bin; the dialog shows a readable name and offers them all.
TEST(FileDialogs, ExtensionsMatchInAnyCase) {
  // The patterns are taken from between the parentheses: `mid` skips past '(' and `chopped(1)`
  // drops the final ')'.
  const QString filter = tarvix::platform::caselessFilter("Firmware images (*.bit *.img)");
  const QString patterns = filter.mid(filter.indexOf('(') + 1).chopped(1);
  const QStringList globs = patterns.split(' ');
  const struct Case {
    const char* name;
    bool offered;
  } cases[] = {{"fpga.bit", true}, {"FPGA.BIT", true}, {"fx3.Img", true}, {"edid.bin", false},
               {"notes.bit.txt", false}};
  // The dialog's file list matches as the file system names: letter case counts (QDir::match
  // would ignore it and pass whatever the filter said).
  auto offered = [&](const QString& name) {
    for (const QString& glob : globs)
      if (QRegularExpression::fromWildcard(glob, Qt::CaseSensitive).match(name).hasMatch()) return true;
    return false;
  };
  for (const Case& c : cases) EXPECT_EQ(offered(c.name), c.offered) << c.name;
  // The readable name in front of the parentheses stays as given.
  EXPECT_TRUE(filter.startsWith("Firmware images ("));
}

TEST(MessageBoxes, TheTitleIsNotCut) {
  QMessageBox box(QMessageBox::Information, "Advanced Dialog", "OK", QMessageBox::Ok);
  tarvix::platform::fitTitle(box);
  box.show();
  QApplication::processEvents();
  // The expected title is the box's title, an em dash and the application's display name, measured
  // in the box's own font.
  const QString shown = "Advanced Dialog \u2014 " + QGuiApplication::applicationDisplayName();
  // The box must be wider than that text, which is what keeps the title from being cut.
  EXPECT_GT(box.width(), box.fontMetrics().horizontalAdvance(shown));
}

}  // namespace
