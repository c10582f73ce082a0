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
#include <QLineEdit>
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
#include "maintenance/ProtocolWait.h"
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

// Answers the program's dialogs: files from a queue, every message recorded.
class ScriptedDialogs : public tarvix::platform::UserDialogs {
 public:
  void message(QWidget*, const QString& text, const QString&) override { messages.push_back(text); }
  void warning(QWidget*, const QString& text, const QString&) override {
    messages.push_back(text);
    warnings.push_back(text);
  }
  QString openFile(QWidget*, const QString&, const QString& folder, const QString& filter) override {
    folders.push_back(folder);
    filters.push_back(filter);
    if (files.empty()) return {};
    QString f = files.front();
    files.pop_front();
    return f;
  }
  std::deque<QString> files;
  std::vector<QString> messages, warnings, folders, filters;
};

std::atomic<bool> gateOpen{true};
std::atomic<int> gateWaits{0};
void gatedWait(int) {
  ++gateWaits;
  while (!gateOpen.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
void noWait(int) {}

using tarvix::test::waitUntil;

std::string testFile(const char* relative) { return std::string(TARVIX_TESTDATA_DIR) + "/real/" + relative; }

class Maintenance : public tarvix::test::EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    dev()->setResetDelay(std::chrono::milliseconds(50));
    tarvix::maint::setProtocolWait(&noWait);
    tarvix::platform::setUserDialogs(&dialogs);
    // Documents, state and config of our own.
    saved_ = {env("HOME"), env("XDG_STATE_HOME"), env("XDG_CONFIG_HOME"), env("XDG_RUNTIME_DIR")};
    setenv("HOME", home.path().c_str(), 1);
    // Device locks of our own: other tests' emulated devices sit at the same USB port.
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    captureLines();
  }
  void TearDown() override {
    gateOpen = true;
    main.reset();
    tarvix::platform::setUserDialogs(nullptr);
    tarvix::maint::setProtocolWait(nullptr);
    const char* names[] = {"HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"};
    for (int i = 0; i < 4; ++i) {
      if (saved_[i].empty())
        unsetenv(names[i]);
      else
        setenv(names[i], saved_[i].c_str(), 1);
    }
    EmulatorTest::TearDown();
  }
  static std::string env(const char* n) { return std::getenv(n) ? std::getenv(n) : ""; }

  CMyTarvixDlg& window() {
    if (!main) {
      main = std::make_unique<CMyTarvixDlg>();
      main->show();
    }
    return *main;
  }
  CMyAdvancedDlg& adv() { return window().maintenanceWindow(); }
  void enter() {
    window().OnTimer(0);
    ASSERT_NE(nullptr, window().connection());
    window().OnCommand(app::IDC_UPDATE_FIRMWARE);
    ASSERT_TRUE(adv().isVisible());
    ASSERT_NE(nullptr, adv().connection());
  }
  QString barText() { return adv().progressBar().windowText(); }
  // Runs the watch timer until a message box appears.
  // Runs the watch timer until a message box appears. The window's own timers fire too; every
  // text the bar shows is recorded before the next delivery can replace it.
  bool tickUntilMessage(std::vector<QString>* barTexts = nullptr) {
    const size_t before = dialogs.messages.size();
    auto record = [&] {
      if (barTexts && (barTexts->empty() || barTexts->back() != barText())) barTexts->push_back(barText());
    };
    adv().timers().setObserver([&](int) { record(); });
    const bool shown = waitUntil([&] {
      adv().OnTimer(0);
      adv().OnTimer(1);
      return dialogs.messages.size() > before;
    });
    adv().timers().setObserver({});
    record();
    return shown;
  }
  bool enabled(int id) { return adv().control(id)->isEnabled(); }

  ScriptedDialogs dialogs;
  tarvix::test::TempDir home{"tarvix-home"};
  std::unique_ptr<CMyTarvixDlg> main;
  std::array<std::string, 4> saved_;
};

TEST_F(Maintenance, EnterTakesTheDeviceAndBackHandsItOver) {
  enter();
  // The window says which card it works on, before anything else.
  EXPECT_EQ(adv().fieldText(app::IDC_OUTPUT),
            "Card: QX4100 USB, USB\\VID_2E4C&PID_0151\\1-1, USB port 1-1");
  EXPECT_EQ(nullptr, window().connection());
  for (int id : {0, 1, 4}) EXPECT_FALSE(window().timers().isActive(id)) << id;
  EXPECT_FALSE(window().control(app::IDC_UVC1)->isEnabled());
  EXPECT_TRUE(window().timers().isActive(3));
  window().OnCommand(app::IDC_RESET_DEVICE);  // ignored while maintenance is shown
  EXPECT_FALSE(window().timers().isActive(0));
  EXPECT_EQ("00", adv().fieldText(app::IDC_I2C_WRITE_DATA));
  EXPECT_EQ("1", adv().fieldText(app::IDC_I2C_COUNT));
  adv().OnTimer(1);
  EXPECT_TRUE(enabled(app::IDC_I2C_READ));
  EXPECT_FALSE(enabled(app::IDC_START_UPDATE));  // no image chosen

  adv().OnCommand(app::IDC_BACK);
  EXPECT_FALSE(adv().isVisible());
  EXPECT_EQ(nullptr, adv().connection());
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
  EXPECT_EQ(QDir::homePath(), dialogs.folders.back());  // the first browse starts at home
  EXPECT_TRUE(dialogs.filters.back().contains("[bB][iI][tT]"));
  adv().OnTimer(1);
  ASSERT_TRUE(enabled(app::IDC_START_UPDATE));
  adv().OnCommand(app::IDC_START_UPDATE);
  EXPECT_TRUE(adv().busy());
  std::vector<QString> texts;
  ASSERT_TRUE(tickUntilMessage(&texts));
  EXPECT_EQ("FW UPDATE COMPLETE!!", dialogs.messages.back());
  EXPECT_FALSE(adv().busy());
  EXPECT_EQ(0, burningFlag.load());
  auto saw = [&](const char* phase) {
    return std::any_of(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(phase); });
  };
  EXPECT_TRUE(saw("Waiting for the device to come back"));
  EXPECT_TRUE(saw("Complete Percentage : 100.0%"));
  EXPECT_TRUE(barText().startsWith("Firmware version 2024.12.31")) << barText().toStdString();
  const auto bytes = tarvix::test::fileBytes(image);
  EXPECT_EQ(bytes, dev()->readFlash(0, bytes.size()));
  EXPECT_TRUE(sawLine("Burning successfully"));
  // Back works again and the next browse starts where the image was.
  adv().OnCommand(app::IDC_BACK);
  EXPECT_FALSE(adv().isVisible());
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
    main.reset();
    emulator.plug(1);
    tarvix::emu::DeviceFaults faults;
    faults.eraseNeverFinishes = !c.unplugDuring;
    emulator.setFaults(1, faults);
    enter();
    dialogs.files.push_back(QString::fromStdString(testFile("fx3/isensor_fx3_firmware.img")));
    adv().OnCommand(app::IDC_BROWSE_IMAGE);
    if (c.unplugDuring) {
      gateOpen = false;
      gateWaits = 0;
      tarvix::maint::setProtocolWait(&gatedWait);
    }
    adv().OnCommand(app::IDC_START_UPDATE);
    if (c.unplugDuring) {
      ASSERT_TRUE(waitUntil([&] { return gateWaits.load() > 0; }));
      // Busy: Back and closing the program are refused.
      adv().OnTimer(1);
      EXPECT_FALSE(enabled(app::IDC_BACK));
      adv().OnCommand(app::IDC_BACK);
      EXPECT_TRUE(adv().isVisible());
      window().close();
      EXPECT_TRUE(window().isVisible());
      EXPECT_TRUE(dialogs.messages.back().contains("firmware update is running"));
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
    EXPECT_EQ(dialogs.warnings.back(), message);
    for (const QString& m : dialogs.messages) EXPECT_NE("FW UPDATE COMPLETE!!", m);
    EXPECT_FALSE(adv().busy());
    EXPECT_EQ("0%", barText());
    adv().OnTimer(1);
    EXPECT_TRUE(enabled(app::IDC_BACK));
    adv().OnCommand(app::IDC_BACK);
    EXPECT_FALSE(adv().isVisible());
    tarvix::maint::setProtocolWait(&noWait);
    emulator.setFaults(1, {});
  }
}

TEST_F(Maintenance, AnotherWriterKeepsTheWindowOffTheDevice) {
  enter();
  std::string busy;
  const auto other = tarvix::maint::lockDeviceForWriting(adv().deviceId(), "a firmware update", busy);
  ASSERT_TRUE(other.has_value());
  dialogs.files = {QString::fromStdString(testFile("fx3/isensor_fx3_firmware.img")),
                   QString::fromStdString(testFile("edid/dell_p2415q_hdmi20_256.bin"))};
  adv().OnCommand(app::IDC_BROWSE_IMAGE);
  adv().OnCommand(app::IDC_BROWSE_IMAGE + 1);
  adv().setFieldText(app::IDC_I2C_DEVICE, "50");
  adv().setFieldText(app::IDC_I2C_REGISTER, "08");
  adv().setFieldText(app::IDC_I2C_WRITE_DATA, "AA");
  const auto edid = dev()->edid(0x50);
  dev()->clearTraffic();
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
  for (const auto& [id, said] : {std::pair{int(app::IDC_BULK), "The transfer mode was not changed."},
                                 std::pair{int(app::IDC_SAVE_SETTING), "The settings were not saved."}}) {
    dialogs.messages.clear();
    static_cast<QAbstractButton*>(window().control(id))->click();
    ASSERT_EQ(dialogs.messages.size(), 1u) << said;
    EXPECT_TRUE(dialogs.messages.back().startsWith("device busy: a firmware update is running (pid "));
    EXPECT_TRUE(dialogs.messages.back().endsWith(said)) << dialogs.messages.back().toStdString();
  }
  EXPECT_TRUE(static_cast<QAbstractButton*>(window().control(app::IDC_ISOCHRONOUS))->isChecked());
  EXPECT_FALSE(static_cast<QAbstractButton*>(window().control(app::IDC_BULK))->isChecked());
}

// An update that ended early is told of at the next open, once, and in the maintenance window.
TEST_F(Maintenance, AnInterruptedUpdateIsToldOfAtTheNextOpen) {
  const std::string id = "USB\\VID_2E4C&PID_0151\\1-1";
  std::string error;
  ASSERT_TRUE(tarvix::maint::UpdateJournal::record(
      {id, "1-1", tarvix::maint::ImageKind::Bit, "/home/u/fpga.bit", 1700000000}, error))
      << error;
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
  window().RestartDiscovery();
  window().OnTimer(0);
  EXPECT_EQ(shown, dialogs.messages.size()) << "asked again at every open";
  window().OnCommand(app::IDC_UPDATE_FIRMWARE);
  const QString output = adv().fieldText(app::IDC_OUTPUT);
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
      std::lock_guard lock(linesMutex);
      lines.clear();
    }
    dialogs.files.push_back(QString::fromStdString(testFile("fx3/isensor_fx3_firmware.img")));
    adv().OnCommand(app::IDC_BROWSE_IMAGE);
    gateOpen = false;
    gateWaits = 0;
    tarvix::maint::setProtocolWait(&gatedWait);
    adv().OnCommand(app::IDC_START_UPDATE);
    ASSERT_TRUE(waitUntil([&] { return gateWaits.load() > 0; }));
    // Begun: the update is on record until it has finished.
    EXPECT_TRUE(tarvix::maint::UpdateJournal::find(adv().deviceId()).has_value());
    asker.ask(window());
    asker.ask(window());  // asked twice: one answer is enough
    EXPECT_TRUE(window().isVisible());
    EXPECT_FALSE(sawLine("Success to burn FPGA firmware !"));
    gateOpen = true;
    ASSERT_TRUE(tickUntilMessage());
    EXPECT_EQ("FW UPDATE COMPLETE!!", dialogs.messages.back());
    EXPECT_TRUE(sawLine("Success to burn FPGA firmware !"));
    EXPECT_FALSE(tarvix::maint::UpdateJournal::find(adv().deviceId()).has_value());
    EXPECT_TRUE(waitUntil([&] { return !window().isVisible(); }));
    // Told once, in the way the asker can see.
    const auto told = std::count_if(dialogs.messages.begin(), dialogs.messages.end(), [](const QString& m) {
      return m.startsWith("A firmware update is running.");
    });
    EXPECT_EQ(told, std::string(asker.who) == "SIGTERM" ? 0 : 1);
    EXPECT_EQ(sawLine("SIGTERM: Tarvix closes once the firmware update has finished."),
              std::string(asker.who) == "SIGTERM");
    main.reset();  // the next asker meets a window of its own
  }
}

TEST_F(Maintenance, RejectedFilesSendNothing) {
  enter();
  tarvix::test::TempDir dir("tarvix-bad");
  const auto badImage = dir.path() / "bad.img";
  std::ofstream(badImage) << "not an image at all";
  const auto badEdid = dir.path() / "bad.bin";
  std::ofstream(badEdid, std::ios::binary).write("\0\0\0\0\0\0\0\0\0\0", 10);
  dialogs.files = {QString::fromStdString(badImage.string()), QString::fromStdString(badEdid.string())};
  adv().OnCommand(app::IDC_BROWSE_IMAGE);
  adv().OnCommand(app::IDC_BROWSE_IMAGE + 1);
  dev()->clearTraffic();
  adv().OnCommand(app::IDC_START_UPDATE);
  EXPECT_TRUE(dialogs.messages.back().startsWith("The file data is incorrect !"));
  EXPECT_FALSE(adv().busy());
  adv().OnCommand(app::IDC_WRITE_EDID_HDMI);
  EXPECT_EQ("The edid file data is incorrect !", dialogs.messages.back());
  EXPECT_TRUE(dev()->traffic().reports.empty());
}

TEST_F(Maintenance, EdidWriteBacksUpThenWritesAndReadsEachInput) {
  enter();
  const char* files[3] = {"edid/dell_p2415q_hdmi20_256.bin", "edid/dell_e178wfp_vga_128.bin",
                          "edid/apple_cinemahd30_dvi_256.bin"};
  for (int port = 0; port < 3; ++port) {
    SCOPED_TRACE(port);
    const uint8_t address = tarvix::maint::edidI2cAddress(port, 0x2E4C, 0x0151);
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
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), before->begin(), before->end()));
    auto expected = tarvix::test::fileBytes(testFile(files[port]));
    expected.resize(256, 0);
    const auto now = dev()->edid(address);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), now->begin(), now->end()));

    adv().OnCommand(app::IDC_EDID_SOURCE_HDMI + port);
    adv().OnCommand(app::IDC_READ_EDID);
    const QString out = adv().fieldText(app::IDC_OUTPUT);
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
  adv().setFieldText(app::IDC_I2C_READ_DATA, "kept");
  adv().OnCommand(app::IDC_I2C_WRITE);
  EXPECT_EQ(3, dev()->controller().audioInput);
  EXPECT_EQ("kept", adv().fieldText(app::IDC_I2C_READ_DATA));  // a write shows nothing
  adv().setFieldText(app::IDC_I2C_READ_DATA, "");
  adv().OnCommand(app::IDC_I2C_READ);
  EXPECT_EQ("03 ", adv().fieldText(app::IDC_I2C_READ_DATA));
  adv().setFieldText(app::IDC_I2C_COUNT, "9");  // more than the tool reads: nothing happens
  adv().setFieldText(app::IDC_I2C_READ_DATA, "x");
  adv().OnCommand(app::IDC_I2C_READ);
  EXPECT_EQ("x", adv().fieldText(app::IDC_I2C_READ_DATA));
}

TEST_F(Maintenance, CtrlDOpensTheOptionsOnlyFromTheVisibleWindow) {
  window().OnTimer(0);
  adv().OnHotKey();
  EXPECT_FALSE(adv().options().isVisible());
  enter();
  adv().OnHotKey();
  EXPECT_TRUE(adv().options().isVisible());
  EXPECT_EQ(adv().connection(), adv().options().connection());
  adv().OnCommand(app::IDC_BACK);
  EXPECT_FALSE(adv().options().isVisible());
}

TEST_F(Maintenance, OptionsButtonsReportTheDevicesAnswer) {
  enter();
  adv().OnHotKey();
  app::MyAdvancedOptionsDlg& options = adv().options();
  options.edit(1061)->setText("Studio Cam");
  options.OnCommand(1062);
  EXPECT_EQ("Success to set video filter name !", dialogs.messages.back());
  EXPECT_EQ("Studio Cam", dev()->controller().videoName);
  options.OnCommand(1070);
  EXPECT_EQ("Success to write updated filter name !", dialogs.messages.back());
  tarvix::emu::DeviceFaults refuse;
  refuse.refusedReports = {0x0B};
  emulator.setFaults(1, refuse);
  options.OnCommand(1069);
  EXPECT_EQ("Fail to clear serial number !", dialogs.messages.back());
  const size_t shown = dialogs.messages.size();
  options.setConnection(nullptr);
  options.OnCommand(1064);
  EXPECT_EQ(shown, dialogs.messages.size());
}

// The options file as it stands: what is at the path (never followed) and, for a file, its
// bytes and which file it is. Equal before and after: nothing was written.
struct OptionsFileState {
  mode_t type = 0;
  ino_t inode = 0;
  int64_t mtimeNs = 0;
  std::string bytes;
  bool operator==(const OptionsFileState&) const = default;
};
void PrintTo(const OptionsFileState& s, std::ostream* os) {
  *os << "type 0" << std::oct << s.type << std::dec << ", inode " << s.inode << ", mtime "
      << s.mtimeNs << " ns, " << s.bytes.size() << " bytes";
}
OptionsFileState optionsFileState() {
  const std::string path = app::MyAdvancedOptionsDlg::filePath().toStdString();
  OptionsFileState s;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return s;
  s.type = st.st_mode & S_IFMT;
  s.inode = st.st_ino;
  s.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  if (S_ISREG(st.st_mode)) {
    const auto b = tarvix::test::fileBytes(path);
    s.bytes.assign(b.begin(), b.end());
  }
  return s;
}

// Documents of a home of its own for one test.
class OptionsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home.path().c_str(), 1);
    path = app::MyAdvancedOptionsDlg::filePath().toStdString();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  }
  void TearDown() override {
    if (saved_.empty()) unsetenv("HOME"); else setenv("HOME", saved_.c_str(), 1);
  }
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
  std::filesystem::remove(std::filesystem::path(path).parent_path());
  {
    app::MyAdvancedOptionsDlg first;  // first run: the folder is made, the edits are empty
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(path).parent_path()));
    EXPECT_TRUE(first.edit(1061)->text().isEmpty());
  }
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
    third.edit(1063)->setText("");  // and taken back: no change
  }
  EXPECT_EQ(kept, optionsFileState());
}

// It owns the first three lines: an edited one is replaced, the others stay as they were,
// however long, whatever their bytes and line ends.
TEST_F(OptionsFile, OnlyTheEditedLineIsReplaced) {
  const std::string longLine(40000, 'v');  // longer than an edit holds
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
  for (const Case& c : cases) {
    write(c.before);
    {
      app::MyAdvancedOptionsDlg options;
      options.edit(c.edit)->setText("New");
    }
    EXPECT_TRUE(bytes() == c.after) << c.name << ": " << bytes().substr(0, 200);
  }
}

// Closing the program used to rewrite the options file whether or not anything was typed.
TEST_F(Maintenance, ClosingTheWindowsLeavesTheOptionsFileAlone) {
  const std::string path = app::MyAdvancedOptionsDlg::filePath().toStdString();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << "Cam\r\nMic\nSN\nnot the window's\n";
  const OptionsFileState before = optionsFileState();
  enter();
  adv().OnHotKey();
  EXPECT_TRUE(adv().options().isVisible());
  adv().OnCommand(app::IDC_BACK);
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
  ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
  const auto handler = ::signal(SIGXFSZ, SIG_IGN);
  const rlimit small{100, saved.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &small);
  adv().OnCommand(app::IDC_WRITE_EDID_HDMI);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, handler);
  const QString said = dialogs.messages.empty() ? QString() : dialogs.messages.back();
  EXPECT_TRUE(said.startsWith("Cannot save the current HDMI EDID to ")) << said.toStdString();
  EXPECT_TRUE(said.endsWith(": nothing was written.")) << said.toStdString();
  EXPECT_EQ(before, dev()->edid(0x50));
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(
           CMyAdvancedDlg::edidBackupFolder().toStdString(), ec))
    ADD_FAILURE() << e.path() << " was left behind";
}

// Not a file it reads (a FIFO, too large, binary) or not a regular file at all: left as it
// is, even after the user typed into every edit.
TEST_F(OptionsFile, AFileItDoesNotReadIsLeftAlone) {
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
    std::filesystem::remove_all(path);
    c.make();
    // A reader on the FIFO, so a write into it would not block but show up here.
    tarvix::UniqueFd reader(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const OptionsFileState before = optionsFileState();
    {
      app::MyAdvancedOptionsDlg options;
      for (int id : {1061, 1063, 1067}) options.edit(id)->setText("typed");
    }
    EXPECT_EQ(before, optionsFileState()) << c.name;
    char got[16];
    if (before.type == S_IFIFO) {
      EXPECT_LE(::read(reader.get(), got, sizeof got), 0) << c.name;
    }
    EXPECT_EQ("my notes\n", tarvix::readFile(victim).value_or("")) << c.name;
  }
}

}  // namespace
