// The firmware download against the emulated device: what goes on the wire, where the image
// lands in the flash, and how every failure ends (never as a completed update).

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "control/TxuvcApi.h"
#include "maintenance/FirmwareUpdate.h"
#include "maintenance/UpdateJournal.h"
#include "link/ProtocolWait.h"
#include "platform/usb/HidBackend.h"
#include "support/EmulatorFixture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace tarvix;
using namespace tarvix::maint;
using tarvix::link::setProtocolWait;
using tarvix::emu::ReportKind;
using Bytes = std::vector<uint8_t>;

namespace {

// SetUp installs this as the protocol wait, so every wait the download asks for returns at once.
void noWait(int) {}

// Runs once, at the first protocol wait of a download (its first erase), then no waits.
std::function<void()> atFirstWait;
void waitHook(int) {
  // std::exchange empties atFirstWait before the hook runs. Later waits therefore find an empty
  // function and do nothing, and a null hook is skipped.
  if (auto hook = std::exchange(atFirstWait, nullptr)) hook();
}

// A wait that holds the download at its first protocol wait until the test lets it go.
std::mutex gateMutex;
std::condition_variable gateCv;
// The gate starts open, so gatedWait lets every caller through until a test calls setGate(false).
bool gateOpen = true;
// The count goes up before the caller blocks. A test can spin until it reaches the number of
// downloads it started, and then know each one is held.
std::atomic<int> gateWaits{0};
// Installed as the protocol wait, this holds each download thread at its first wait while the gate
// is shut. Many threads can wait here at once, and one setGate(true) releases all of them.
void gatedWait(int) {
  ++gateWaits;
  std::unique_lock lock(gateMutex);
  gateCv.wait(lock, [] { return gateOpen; });
}
// The flag is changed under the mutex and the notify comes after the lock is released. A waiter
// that is woken always sees the new value, so none can miss the opening.
void setGate(bool open) {
  {
    std::lock_guard lock(gateMutex);
    gateOpen = open;
  }
  gateCv.notify_all();
}

// Passes reports through to the device and refuses or intercepts chosen ones: the emulator's
// own faults refuse a report id altogether.
class InterposedHid final : public tarvix::platform::HidDevice {
 public:
  // The device is not owned; the connection's HID handle must outlive this wrapper.
  explicit InterposedHid(tarvix::platform::HidDevice* inner) : inner_(inner) {}
  int refusePageRecord = -1;  // the n-th 04 report, counting from 0
  // Makes the 01 00 feature report fail with -1 without sending it to the device. Other feature
  // reports pass through unchanged.
  bool refuseLeaveMode = false;
  std::function<void(int)> afterPage;  // called after the n-th 04 report was sent
  std::function<void()> beforeLeaveMode;

  // Only reports whose first byte is 04 are counted. pages_ also advances for a refused report, so
  // index 5 is always the sixth 04 report. A refused report returns -1 without reaching the
  // device, and afterPage still runs for it.
  int sendOutputReport(const uint8_t* d, size_t n) override {
    if (d[0] != 0x04) return inner_->sendOutputReport(d, n);
    const int index = pages_++;
    const int r = index == refusePageRecord ? -1 : inner_->sendOutputReport(d, n);
    if (afterPage) afterPage(index);
    return r;
  }
  int getInputReport(uint8_t* d, size_t n) override { return inner_->getInputReport(d, n); }
  int sendFeatureReport(const uint8_t* d, size_t n) override {
    // beforeLeaveMode is called before the refusal check, so it fires even when refuseLeaveMode
    // stops the report.
    if (d[0] == 0x01 && d[1] == 0x00 && beforeLeaveMode) beforeLeaveMode();
    if (refuseLeaveMode && d[0] == 0x01 && d[1] == 0x00) return -1;
    return inner_->sendFeatureReport(d, n);
  }
  int getProductString(wchar_t* t, size_t n) override { return inner_->getProductString(t, n); }
  int getManufacturerString(wchar_t* t, size_t n) override {
    return inner_->getManufacturerString(t, n);
  }

 private:
  tarvix::platform::HidDevice* inner_;
  int pages_ = 0;
};

// 131 is odd, so i * 131 repeats only every 256 bytes. Without the i / 251 term, b[i] and b[i +
// 256] would be equal, and a page written one page off would read back the same. The seed gives
// each image kind different contents.
Bytes pattern(size_t length, unsigned seed) {
  Bytes b(length);
  for (size_t i = 0; i < length; ++i)
    b[i] = static_cast<uint8_t>((i * 131 + seed * 17 + i / 251) & 0xFF);
  return b;
}

Bytes imgImage(size_t length) {
  // Only the first two bytes are fixed. The rest is pattern data, so any length of 2 or more
  // works.
  Bytes b = pattern(length, 1);
  b[0] = 0x43;
  b[1] = 0x59;
  return b;
}

// A bitstream ends with the program-done command 5E 00 00 00.
Bytes bitImage(size_t length) {
  // The 12-byte head and the 4-byte ending are copied over the pattern, so the length must be at
  // least 16.
  Bytes b = pattern(length, 2);
  const Bytes head = {0xFF, 0x00, 'P', 'a', 'r', 't', 0x00, 0xFF, 0xFF, 0xFF, 0xBD, 0xB3};
  std::copy(head.begin(), head.end(), b.begin());
  const Bytes done = {0x5E, 0x00, 0x00, 0x00};
  std::copy(done.begin(), done.end(), b.end() - 4);
  return b;
}

Bytes fileBytes(const fs::path& p) {
  // A file that cannot be opened reads as an empty vector rather than throwing.
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class FirmwareDownload : public tarvix::test::EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    // The wait is replaced for every test. The gated tests swap in gatedWait and TearDown puts
    // back the default.
    setProtocolWait(&noWait);
    // The reset's off-bus time would only make the next case wait for the device.
    dev()->setResetDelay(std::chrono::milliseconds(0));
  }
  void TearDown() override {
    // Opening the gate first lets any worker still held in gatedWait run to its end before the
    // wait function is reset.
    setGate(true);
    setProtocolWait(nullptr);
    EmulatorTest::TearDown();
  }

  std::string write(const std::string& name, const Bytes& bytes) { return temp.file(name, bytes); }

  // The maintenance window's way: an update of the connection, started and waited for.
  int update(MyUVCControl* c, const std::string& path) {
    // Each call replaces the previous updater. start's return value is kept and the worker is
    // waited for, so outcome() and updateProgress() read the finished update.
    updater = std::make_unique<FirmwareUpdate>(c);
    const int result = updater->start(path);
    updater->wait();
    return result;
  }

  // Runs the protocol routine directly on the connection's HID interface with the file's bytes.
  bool download(MyUVCControl* c, const std::string& path, bool isBit) {
    // The handle is reopened before HidHandle() is read. The start address is chosen by isBit, and
    // the bytes come from the file as it is now.
    EXPECT_TRUE(c->ReopenHidInterface());
    return downloadFileToHidDevice(isBit ? kBitStartAddress : kImgStartAddress, c->HidHandle(),
                                   fileBytes(path), path, isBit, &progress, &report);
  }

  std::vector<Bytes> reportsWithId(uint8_t id, bool acceptedOnly = true) {
    // Input reports and empty ones are skipped. With acceptedOnly, reports that the emulator's
    // faults refused are left out too, so a refused reset is not counted as a reset.
    std::vector<Bytes> out;
    for (const auto& r : dev()->traffic().reports)
      if (r.kind != ReportKind::Input && !r.bytes.empty() && r.bytes[0] == id &&
          (r.accepted || !acceptedOnly))
        out.push_back(r.bytes);
    return out;
  }

  int linesContaining(const std::string& text) {
    // lines is read under linesMutex, because captured log lines can be added from the download's
    // worker thread.
    std::lock_guard lock(linesMutex);
    int n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }

  // This is valid only after update() has created updater.
  DownloadOutcome outcome() { return updater->outcome(); }
  double updateProgress() { return updater->downloadProgress.load(); }

  std::unique_ptr<FirmwareUpdate> updater;
  // Where the protocol routine, run directly, publishes.
  std::atomic<double> progress{0.0};
  DownloadReport report;

  tarvix::test::TempDir temp{"tarvix-dl"};
  const fs::path dir = temp.path();
};

TEST_F(FirmwareDownload, RecordsOnTheWireFollowTheFlashLayout) {
  struct Case {
    const char* name;
    bool bit;
    size_t length;
    Bytes sectors;
    uint16_t firstDataPage;
    size_t records;
    uint16_t lastLength;
  } cases[] = {
      {"70000-byte IMG", false, 70000, {0, 1}, 0, 274, 0x0070},
      {"65280-byte BIT", true, 65280, {4, 5}, 0x0401, 255, 0x0100},
      {"64 KiB IMG", false, 65536, {0, 1}, 0, 256, 0x0100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto conn = bind();
    const Bytes image = c.bit ? bitImage(c.length) : imgImage(c.length);
    const std::string path = write(c.bit ? "fpga.bit" : "update.img", image);
    dev()->clearTraffic();
    ASSERT_TRUE(download(conn.get(), path, c.bit));
    EXPECT_EQ(report.currentOutcome(), DownloadOutcome::Complete);
    EXPECT_EQ(progress.load(), 100.0);

    Bytes erased;
    for (const Bytes& r : reportsWithId(0x05)) erased.push_back(r[1]);
    EXPECT_EQ(erased, c.sectors);

    std::vector<Bytes> records = reportsWithId(0x04);
    if (c.bit) {
      ASSERT_FALSE(records.empty());
      const Bytes& size = records.front();
      const uint32_t t = static_cast<uint32_t>(c.length), n = ~t;
      // The size record is id 04, page 0x0400 (flash 0x40000), length 0x0008, then the image
      // length and its bitwise complement, both least significant byte first. For t = 65280 the
      // first of these is 00 FF 00 00.
      EXPECT_EQ(Bytes(size.begin(), size.begin() + 13),
                (Bytes{0x04, 0x04, 0x00, 0x00, 0x08, uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16),
                       uint8_t(t >> 24), uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16),
                       uint8_t(n >> 24)}));
      EXPECT_EQ(dev()->readFlash(0x40000, 8), Bytes(size.begin() + 5, size.begin() + 13));
      records.erase(records.begin());
    }
    // Once the size record has been removed, only data records remain. Their count and order are
    // checked against the flash layout.
    ASSERT_EQ(records.size(), c.records);
    for (size_t i = 0; i < records.size(); ++i) {
      // Each record is a 5-byte header plus 256 data bytes, 261 in all. The page is big-endian in
      // bytes 1 and 2, and it must rise by one with each record.
      const uint16_t page = static_cast<uint16_t>(records[i][1] << 8 | records[i][2]);
      ASSERT_EQ(page, c.firstDataPage + i);
      ASSERT_EQ(records[i].size(), 261u);
    }
    // The last record's length is big-endian in bytes 3 and 4. It is a full 0x0100 only when the
    // image is a multiple of 256 bytes.
    EXPECT_EQ(records.back()[3] << 8 | records.back()[4], c.lastLength);
    EXPECT_EQ(dev()->readFlash(c.firstDataPage * 256u, image.size()), image);

    const std::vector<Bytes> sent = sentReports();
    // The sequence opens with 01 01. It ends with 01 00 and then 12 00, which is sent last.
    EXPECT_EQ(sent.front(), (Bytes{0x01, 0x01}));
    EXPECT_EQ(sent[sent.size() - 2], (Bytes{0x01, 0x00}));
    EXPECT_EQ(sent.back(), (Bytes{0x12, 0x00}));
  }
}

TEST_F(FirmwareDownload, LogLinesAndProgressOfACompleteTransfer) {
  // The image is 600 bytes, so the pages carry 256, 256 and 88 bytes. The logged progress values
  // are 256 * 100 / 600 = 42.67, 512 * 100 / 600 = 85.33 and 100.00.
  Bytes image(600, 0x11);
  const Bytes head = {0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xBD, 0xB3};
  std::copy(head.begin(), head.end(), image.begin());
  const Bytes done = {0x5E, 0x00, 0x00, 0x00};
  std::copy(done.begin(), done.end(), image.end() - 4);
  const std::string path = write("fpga.bit", image);
  std::vector<std::string> logged;
  tarvix::setLogObserver([&](tarvix::LogKind kind, std::string_view line) {
    if (kind == tarvix::LogKind::Log) logged.emplace_back(line);
  });
  auto conn = bind();
  ASSERT_TRUE(conn->ReopenHidInterface());
  InterposedHid hid(conn->HidHandle());
  // The progress a watcher sees as each record goes out (the last record's value is
  // published after it was sent) and when the device leaves flash-writing mode.
  std::vector<double> seen;
  // Each page's progress is published after its record was sent. The callback for the first page
  // therefore still sees 0.0, and the one for the last page sees 85.33.
  hid.afterPage = [&](int) { seen.push_back(progress.load()); };
  hid.beforeLeaveMode = [&] { seen.push_back(progress.load()); };
  ASSERT_TRUE(
      downloadFileToHidDevice(0x40000, &hid, image, path, true, &progress, &report));
  tarvix::setLogObserver(nullptr);

  EXPECT_EQ(logged, (std::vector<std::string>{
                        "[TARVIX] downloadFileToHidDevice : hid_send_feature_report ok !\n",
                        "[TARVIX] current download progress : 42.67\n",
                        "[TARVIX] current download progress : 85.33\n",
                        "[TARVIX] current download progress : 100.00\n",
                        "[TARVIX] downloadFileToHidDevice : TASK_UPDATE_COMPLETE \n",
                    }));
  // Size record, three pages, leaving the mode: completion is not shown before the end.
  EXPECT_EQ(seen, (std::vector<double>{0.0, 0.0, 256 * 100.0 / 600, 512 * 100.0 / 600, 99.0}));
  EXPECT_EQ(progress.load(), 100.0);
  // The data of a BIT image lands at 0x40100, one page behind its size record at 0x40000.
  EXPECT_EQ(dev()->readFlash(0x40100, image.size()), image);
}

TEST_F(FirmwareDownload, EveryRealImageLandsByteForByte) {
  // Lines are captured once for the whole loop, so the success line is counted across all six
  // files.
  captureLines();
  std::vector<fs::path> files;
  for (const char* d : {"/real/fpga", "/real/fx3"})
    for (const auto& e : fs::directory_iterator(std::string(TARVIX_TESTDATA_DIR) + d))
      files.push_back(e.path());
  // The loop below relies on exactly six files in these two directories. Any added file fails this
  // count.
  ASSERT_EQ(files.size(), 6u);
  for (const fs::path& p : files) {
    SCOPED_TRACE(p.filename().string());
    auto conn = bind();
    ASSERT_TRUE(CheckImageFile(p.c_str()));
    ASSERT_EQ(update(conn.get(), p.string()), TXUVC_DOWNLOAD_STARTED);
    EXPECT_EQ(outcome(), DownloadOutcome::Complete);
    EXPECT_EQ(updateProgress(), 100.0);
    EXPECT_EQ(conn->DownloadBusy(), 0);

    const Bytes image = fileBytes(p);
    // BIT files get a size record with the length and its complement at 0x40000 and the data at
    // 0x40100. IMG files are written from address 0.
    if (p.extension() == ".bit") {
      const uint32_t t = static_cast<uint32_t>(image.size()), n = ~t;
      EXPECT_EQ(dev()->readFlash(0x40000, 8),
                (Bytes{uint8_t(t), uint8_t(t >> 8), uint8_t(t >> 16), uint8_t(t >> 24), uint8_t(n),
                       uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)}));
      EXPECT_EQ(dev()->readFlash(0x40100, image.size()), image);
    } else {
      EXPECT_EQ(dev()->readFlash(0, image.size()), image);
    }
    EXPECT_EQ(linesContaining("EXIT THREAD : DOWNLOAD FIRMWARE TO HID THREAD , FILENAME : " +
                              p.string() + " , TIME : "),
              1);
  }
  EXPECT_EQ(linesContaining("Success to burn FPGA firmware !"), 6);
}

// The DeviceFaults start with their default values, and the lambda sets only what a case changes,
// so a table row can be written inline.
tarvix::emu::DeviceFaults faults(std::function<void(tarvix::emu::DeviceFaults&)> set) {
  tarvix::emu::DeviceFaults f;
  set(f);
  return f;
}

TEST_F(FirmwareDownload, DeviceFaultsEndAsFailuresNotAsCompletedUpdates) {
  struct Case {
    const char* name;
    tarvix::emu::DeviceFaults faults;
    DownloadOutcome outcome;
    double progress;
    bool pagesWritten, leftFlashMode, reset;
    int eraseFailureLines;
  } cases[] = {
      {"erase never finishes", faults([](auto& f) { f.eraseNeverFinishes = true; }),
       DownloadOutcome::EraseFailed, 100.0, false, true, false, 2},
      {"flash-writing mode refused", faults([](auto& f) { f.refusedReports = {0x01}; }),
       DownloadOutcome::EnterModeRefused, 0.0, false, false, false, 0},
      {"reset refused", faults([](auto& f) { f.refusedReports = {0x12}; }),
       DownloadOutcome::ResetRefused, 100.0, true, true, false, 0},
      {"erase status busy for a while", faults([](auto& f) { f.eraseBusyPolls = 7; }),
       DownloadOutcome::Complete, 100.0, true, true, true, 0},
  };
  const Bytes image = imgImage(70000);
  const std::string path = write("update.img", image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lines are emptied before each case, so line counts belong to that case alone.
    lines.clear();
    captureLines();
    // A stuck erase stays stuck until the device is power-cycled.
    emulator.unplug(1);
    emulator.plug(1);
    emulator.setFaults(1, c.faults);
    auto conn = bind();
    dev()->clearTraffic();
    ASSERT_EQ(update(conn.get(), path), TXUVC_DOWNLOAD_STARTED);
    EXPECT_EQ(outcome(), c.outcome) << describeOutcome(outcome());
    EXPECT_EQ(updateProgress(), c.progress);
    EXPECT_EQ(conn->DownloadBusy(), 0);
    // Whatever the outcome, an update that has been waited for has ended.
    EXPECT_EQ(updater->burningFlag.load(), 0);
    EXPECT_EQ(!reportsWithId(0x04).empty(), c.pagesWritten);
    // Only accepted 0x12 reports count, so the refused reset in the third case counts as zero.
    EXPECT_EQ(reportsWithId(0x12).size(), c.reset ? 1u : 0u);
    bool left = false;
    for (const Bytes& r : reportsWithId(0x01)) left |= r == Bytes{0x01, 0x00};
    EXPECT_EQ(left, c.leftFlashMode);
    EXPECT_EQ(linesContaining("downloadFileToHidDevice : Flash sector erase failed."),
              c.eraseFailureLines);
    if (c.pagesWritten) {
      EXPECT_EQ(dev()->readFlash(0, image.size()), image);
    }
  }
}

TEST_F(FirmwareDownload, ARefusedPageFailsTheUpdateButLaterPagesKeepTheirPlace) {
  captureLines();
  auto conn = bind();
  const Bytes image = imgImage(70000);
  const std::string path = write("update.img", image);
  ASSERT_TRUE(conn->ReopenHidInterface());
  InterposedHid hid(conn->HidHandle());
  // The 101st data record, which covers bytes 25600 to 25855, is refused. Every other record is
  // sent.
  hid.refusePageRecord = 100;
  dev()->clearTraffic();
  EXPECT_FALSE(downloadFileToHidDevice(0, &hid, image, path, false, &progress, &report));
  EXPECT_EQ(report.currentOutcome(), DownloadOutcome::PagesRefused);
  EXPECT_EQ(linesContaining("downloadFileToHidDevice : Writing to device failed."), 1);
  EXPECT_EQ(dev()->readFlash(0, 100 * 256), Bytes(image.begin(), image.begin() + 100 * 256));
  // The refused page keeps its erased 0xFF bytes. The pages after it still land at their own
  // addresses, because each record carries its page number.
  EXPECT_EQ(dev()->readFlash(100 * 256, 256), Bytes(256, 0xFF));
  EXPECT_EQ(dev()->readFlash(101 * 256, image.size() - 101 * 256),
            Bytes(image.begin() + 101 * 256, image.end()));
  // After the failure the last report is 01 00, leaving flash-writing mode, and no 12 00 follows.
  EXPECT_NE(sentReports().back(), (Bytes{0x12, 0x00})) << "an incomplete image must not be booted";
  EXPECT_EQ(sentReports().back(), (Bytes{0x01, 0x00}));
  // Progress still reaches 100.0, even though the outcome is a failure.
  EXPECT_EQ(progress.load(), 100.0);
}

TEST_F(FirmwareDownload, LeaveModeRefusedIsAFailure) {
  captureLines();
  auto conn = bind();
  const Bytes image = imgImage(70000);
  ASSERT_TRUE(conn->ReopenHidInterface());
  InterposedHid refuses(conn->HidHandle());
  // The transfer itself succeeds here; only the final 01 00 is refused. That refusal alone must
  // turn the result into a failure.
  refuses.refuseLeaveMode = true;
  EXPECT_FALSE(downloadFileToHidDevice(0, &refuses, image, "update.img", false, &progress,
                                       &report));
  EXPECT_EQ(report.currentOutcome(), DownloadOutcome::LeaveModeRefused);
  EXPECT_EQ(linesContaining("Failed to put device out of flash writing mode."), 1);
}

// The image is read once, checked and written from memory: a file rewritten in place after
// the check (its time stamp put back), or cut short during the transfer, changes nothing that
// reaches the flash.
TEST_F(FirmwareDownload, TheImageCheckedIsTheImageWritten) {
  captureLines();
  const Bytes checked = imgImage(70000);
  const std::string path = write("update.img", checked);
  struct Case {
    const char* name;
    std::function<void()> meddle;  // after the check
    std::function<void()> duringTransfer;
  } cases[] = {
      {"rewritten in place with its time stamp restored",
       [&] {
         // The modification time is put back after the in-place write, so the file's time stamp no
         // longer shows the change.
         const auto stamp = fs::last_write_time(path);
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         // Four bytes at offset 1000, inside the 70000-byte image, are changed after
         // CheckImageFile has passed.
         f.seekp(1000);
         f.write("\x01\x02\x03\x04", 4);
         f.close();
         fs::last_write_time(path, stamp);
       },
       nullptr},
      {"cut short during the erase", nullptr, [&] { fs::resize_file(path, 300); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is written again for each case, because the previous case changed or truncated it.
    write("update.img", checked);
    auto conn = bind();
    ASSERT_TRUE(CheckImageFile(path.c_str()));
    if (c.meddle) c.meddle();
    atFirstWait = c.duringTransfer;
    // waitHook is installed only for this update. noWait is put back afterwards so the hook cannot
    // fire in a later case.
    setProtocolWait(&waitHook);
    ASSERT_EQ(update(conn.get(), path), TXUVC_DOWNLOAD_STARTED);
    setProtocolWait(&noWait);
    EXPECT_EQ(outcome(), DownloadOutcome::Complete);
    EXPECT_EQ(dev()->readFlash(0, checked.size()), checked);
  }
  // A file that is gone when the update is asked for is not updated from memory.
  auto conn = bind();
  ASSERT_TRUE(CheckImageFile(path.c_str()));
  // The file passes the check and is then removed. The update refuses with BAD_FILE, FileVanished,
  // and no report reaching the device.
  fs::remove(path);
  dev()->clearTraffic();
  EXPECT_EQ(update(conn.get(), path), TXUVC_DOWNLOAD_BAD_FILE);
  EXPECT_EQ(outcome(), DownloadOutcome::FileVanished);
  EXPECT_TRUE(dev()->traffic().reports.empty());
}

TEST_F(FirmwareDownload, AnImageThatDoesNotFitIsRefusedWithItsSize) {
  captureLines();
  auto conn = bind();
  const std::string path = write("huge.img", {0x43, 0x59, 0, 0, 0, 0, 0, 0});
  // 16777216 bytes is one byte over the limit in the message. The update is refused before any
  // report is sent, and burningFlag is back at 0.
  fs::resize_file(path, 16 * 1024 * 1024);
  dev()->clearTraffic();
  EXPECT_EQ(update(conn.get(), path), TXUVC_DOWNLOAD_TOO_LARGE);
  EXPECT_EQ(outcome(), DownloadOutcome::ImageTooLarge);
  EXPECT_EQ(linesContaining("is 16777216 bytes, but the flash holds at most 16777215 bytes"), 1);
  EXPECT_TRUE(dev()->traffic().reports.empty());
  EXPECT_EQ(updater->burningFlag.load(), 0);
}

TEST_F(FirmwareDownload, RequestsThatCannotStartEndTheBusyState) {
  captureLines();
  auto conn = bind();
  const std::string good = write("update.img", imgImage(4096));
  struct Case {
    const char* name;
    MyUVCControl* connection;
    std::string path;
    int result;
  } cases[] = {
      {"no connection", nullptr, good, TXUVC_DOWNLOAD_REFUSED},
      {"not an image name", conn.get(), (dir / "edid.bin").string(), TXUVC_DOWNLOAD_BAD_FILE},
      {"no such file", conn.get(), (dir / "gone.img").string(), TXUVC_DOWNLOAD_BAD_FILE},
      {"empty file", conn.get(), write("empty.img", {}), TXUVC_DOWNLOAD_EMPTY_FILE},
      {"wrong signature", conn.get(), write("bad.img", Bytes(16, 0)), TXUVC_DOWNLOAD_FILE_REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dev()->clearTraffic();
    EXPECT_EQ(update(c.connection, c.path), c.result);
    EXPECT_TRUE(outcomeNeverStarted(outcome())) << describeOutcome(outcome());
    EXPECT_EQ(updater->burningFlag.load(), 0);
    EXPECT_TRUE(dev()->traffic().reports.empty());
  }
  // Each of the five cases logs the failure line once.
  EXPECT_EQ(linesContaining("Fail to burn FPGA firmware !"), 5);
}

TEST_F(FirmwareDownload, ASecondRequestWhileBusyTouchesNothing) {
  auto conn = bind();
  const std::string path = write("update.img", imgImage(70000));
  setGate(false);
  setProtocolWait(&gatedWait);
  gateWaits = 0;
  FirmwareUpdate first(conn.get());
  ASSERT_EQ(first.start(path), TXUVC_DOWNLOAD_STARTED);
  while (gateWaits.load() == 0) std::this_thread::yield();  // held after the first erase

  const size_t before = dev()->traffic().reports.size();
  tarvix::platform::HidDevice* handle = conn->HidHandle();
  // The same object and a second object on the same connection are both refused.
  EXPECT_EQ(first.start(path), TXUVC_DOWNLOAD_REFUSED);
  FirmwareUpdate second(conn.get());
  EXPECT_EQ(second.start(path), TXUVC_DOWNLOAD_REFUSED) << "one download per card";
  uint8_t status[7] = {};
  EXPECT_EQ(conn->ReadI2cData(status, 0x55, 0x00, 7), 0) << "a bridge transaction would close "
                                                             "the worker's handle";
  // The HID handle is the same and the report count has not changed, so none of the refused
  // requests touched the device.
  EXPECT_EQ(conn->HidHandle(), handle);
  EXPECT_EQ(dev()->traffic().reports.size(), before);
  EXPECT_EQ(first.outcome(), DownloadOutcome::Running);

  setGate(true);
  EXPECT_EQ(first.wait(), DownloadOutcome::Complete);
  EXPECT_EQ(dev()->readFlash(0, 70000), imgImage(70000));
}

// Each card's update is an object of its own: two cards are written at once by one process,
// each with its own image, progress and outcome, and one card's failure stays its own.
TEST_F(FirmwareDownload, TwoCardsAreUpdatedAtOnceEachWithItsOwnOutcome) {
  tarvix::emu::DeviceIdentity secondCard;
  // The changed firmware byte gives the second card an identity that differs from the default one.
  secondCard.firmware[3] = 0x0B;
  ASSERT_EQ(emulator.addDevice(secondCard), 2);
  dev(2)->setResetDelay(std::chrono::milliseconds(0));
  emulator.setFaults(2, faults([](auto& f) { f.refusedReports = {0x12}; }));
  // bind takes a 0-based index, while dev takes the 1-based device number, so a and dev(1) are the
  // same card, as are b and dev(2).
  auto a = bind(0);
  auto b = bind(1);
  const Bytes imageA = imgImage(70000), imageB = imgImage(200000);
  const std::string pathA = write("a.img", imageA), pathB = write("b.img", imageB);

  setGate(false);
  setProtocolWait(&gatedWait);
  gateWaits = 0;
  FirmwareUpdate updateA(a.get()), updateB(b.get());
  ASSERT_EQ(updateA.start(pathA), TXUVC_DOWNLOAD_STARTED);
  ASSERT_EQ(updateB.start(pathB), TXUVC_DOWNLOAD_STARTED);
  while (gateWaits.load() < 2) std::this_thread::yield();  // both held at their first erase
  EXPECT_TRUE(updateA.running());
  EXPECT_TRUE(updateB.running());
  EXPECT_TRUE(dev(1)->flashWritingMode());
  EXPECT_TRUE(dev(2)->flashWritingMode());
  setGate(true);

  EXPECT_EQ(updateA.wait(), DownloadOutcome::Complete);
  // Card B's refused reset fails only its own update. Its data is still in full in its flash, and
  // card A completes.
  EXPECT_EQ(updateB.wait(), DownloadOutcome::ResetRefused);
  EXPECT_EQ(updateA.downloadProgress.load(), 100.0);
  EXPECT_EQ(updateB.downloadProgress.load(), 100.0);
  EXPECT_EQ(updateA.report.totalBytes.load(), imageA.size());
  EXPECT_EQ(updateB.report.totalBytes.load(), imageB.size());
  EXPECT_EQ(dev(1)->readFlash(0, imageA.size()), imageA);
  EXPECT_EQ(dev(2)->readFlash(0, imageB.size()), imageB);
  EXPECT_FALSE(a->DownloadBusy());
  EXPECT_FALSE(b->DownloadBusy());
}

// A production line updates every attached card from one process. All five run at once (each
// is held at its first erase until all five are), each card ends with its own outcome and its
// own flash, and the one that fails leaves a record of its interrupted update and no other.
TEST_F(FirmwareDownload, FiveCardsAtOnceAndTheFaultyOneFailsAlone) {
  constexpr int kCards = 5, kFaulty = 4;
  // addDevice numbers the cards after the existing device 1, so the returned numbers run from 2 to
  // 5.
  for (int n = 2; n <= kCards; ++n) ASSERT_EQ(emulator.addDevice(), n);
  for (int n = 1; n <= kCards; ++n) dev(n)->setResetDelay(std::chrono::milliseconds(0));
  emulator.setFaults(kFaulty, faults([](auto& f) { f.refusedReports = {0x04}; }));
  const std::string path = std::string(TARVIX_TESTDATA_DIR) + "/real/fpga/ecp5_12f_ecppack.bit";
  const Bytes image = fileBytes(path);
  ASSERT_FALSE(image.empty());

  // Opened as tarvixctl opens them, so that each knows its identifier and journals under it.
  std::vector<std::string> ids;
  DeviceInfo* info = nullptr;
  while (TXUVC_ENUM_AVAILABLE_DEVICE_INFO(&info) == 0) ids.emplace_back(info->instanceId);
  ASSERT_EQ(ids.size(), size_t{kCards});
  std::vector<MyUVCControl*> cards;
  for (const std::string& id : ids) {
    MyUVCControl* c = nullptr;
    int hidReady = 0;
    ASSERT_EQ(TXUVC_OPEN_DEVICE_EX(PreviewWindow{}, id.c_str(), &hidReady, &c, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, false),
              0);
    cards.push_back(c);
  }

  setGate(false);
  setProtocolWait(&gatedWait);
  gateWaits = 0;
  std::vector<std::unique_ptr<FirmwareUpdate>> updates;
  for (MyUVCControl* c : cards) {
    updates.push_back(std::make_unique<FirmwareUpdate>(c));
    ASSERT_EQ(updates.back()->start(path), TXUVC_DOWNLOAD_STARTED);
  }
  while (gateWaits.load() < kCards) std::this_thread::yield();
  for (int n = 1; n <= kCards; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(updates[n - 1]->running());
    EXPECT_TRUE(dev(n)->flashWritingMode());
    // Killed now, each card would be told of its own half-written flash.
    const auto journal = UpdateJournal::find(ids[n - 1]);
    ASSERT_TRUE(journal.has_value());
    EXPECT_EQ(journal->file, path);
  }
  setGate(true);

  for (int n = 1; n <= kCards; ++n) {
    SCOPED_TRACE(n);
    const DownloadOutcome outcome = updates[n - 1]->wait();
    // The size record, then the file byte for byte.
    const Bytes size = dev(n)->readFlash(kBitStartAddress, 4);
    const Bytes data = dev(n)->readFlash(kBitStartAddress + 256, image.size());
    if (n == kFaulty) {
      EXPECT_EQ(outcome, DownloadOutcome::PagesRefused);
      // The faulty card refuses every 04 report, so its data area is erased and left at 0xFF, and
      // its journal entry stays.
      EXPECT_EQ(data, Bytes(image.size(), 0xFF)) << "erased, and nothing written";
      EXPECT_TRUE(UpdateJournal::find(ids[n - 1]).has_value());
    } else {
      EXPECT_EQ(outcome, DownloadOutcome::Complete);
      EXPECT_EQ(size, (Bytes{static_cast<uint8_t>(image.size()), static_cast<uint8_t>(image.size() >> 8),
                             static_cast<uint8_t>(image.size() >> 16), 0}));
      EXPECT_EQ(data, image);
      EXPECT_FALSE(UpdateJournal::find(ids[n - 1]).has_value());
    }
    EXPECT_FALSE(cards[n - 1]->DownloadBusy());
  }
  // The update objects are destroyed before the connections they use are closed.
  updates.clear();
  for (MyUVCControl* c : cards) EXPECT_EQ(TXUVC_CLOSE_DEVICE(c), 0);
}

// Closing must neither pull the HID handle from under the worker nor stall the window for
// the length of a download: it is refused, and the download still leaves flash-writing mode.
TEST_F(FirmwareDownload, ClosingTheConnectionIsRefusedWhileTheTransferRuns) {
  captureLines();
  auto owned = bind();
  MyUVCControl* conn = owned.release();  // TXUVC_CLOSE_DEVICE destroys it
  const std::string path = write("update.img", imgImage(70000));
  setGate(false);
  setProtocolWait(&gatedWait);
  gateWaits = 0;
  FirmwareUpdate update(conn);
  ASSERT_EQ(update.start(path), TXUVC_DOWNLOAD_STARTED);
  while (gateWaits.load() == 0) std::this_thread::yield();

  EXPECT_EQ(TXUVC_CLOSE_DEVICE(conn), TXUVC_CLOSE_BUSY);  // at once, with the gate still shut
  // The refusal comes at once, while the worker is still held, and it is logged.
  EXPECT_TRUE(sawLine("TXUVC_CLOSE_DEVICE : a firmware download is running ; the connection "
                      "stays open until it has finished."));
  EXPECT_TRUE(dev()->flashWritingMode());
  setGate(true);
  EXPECT_EQ(update.wait(), DownloadOutcome::Complete);
  // Even after the refused close, the download leaves flash-writing mode and completes.
  EXPECT_FALSE(dev()->flashWritingMode());
  EXPECT_EQ(dev()->readFlash(0, 70000), imgImage(70000));
  // Once the download has ended, the close succeeds and destroys the connection.
  EXPECT_EQ(TXUVC_CLOSE_DEVICE(conn), 0);
}

// Starting an update swaps the HID handle; a bridge transfer on the user-interface thread meanwhile
// must find a handle it can use or none, never a closed one.
TEST_F(FirmwareDownload, TheStartSwapsTheHandleUnderTheBridgeLock) {
  auto conn = bind();
  const std::string path = write("update.img", imgImage(4096));
  std::atomic<bool> stop{false};
  // The poller makes bridge requests without pause on its own thread, while twenty updates start
  // and each swaps the HID handle.
  std::thread poller([&] {
    while (!stop.load()) {
      VideoStatus status;
      conn->GetVideoFormatPollingRead(&status);
    }
  });
  dev()->setResetDelay(std::chrono::milliseconds(0));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(update(conn.get(), path), TXUVC_DOWNLOAD_STARTED);
    EXPECT_EQ(outcome(), DownloadOutcome::Complete);
  }
  stop = true;
  poller.join();
}

TEST_F(FirmwareDownload, ABootLoaderOnlyDeviceIsReportedNotStarted) {
  captureLines();
  auto conn = bind();
  const std::string path = write("update.img", imgImage(4096));
  ASSERT_TRUE(emulator.setBootLoader(1, true));
  // A device that answers only in its boot loader refuses the start with BootLoaderOnly. It does
  // not leave the connection marked busy.
  EXPECT_EQ(update(conn.get(), path), TXUVC_DOWNLOAD_REFUSED);
  EXPECT_EQ(outcome(), DownloadOutcome::BootLoaderOnly);
  EXPECT_EQ(conn->DownloadBusy(), 0) << "later requests must not be refused as busy";
  EXPECT_TRUE(conn->OnlyBootLoaderAnswered());
  EXPECT_EQ(linesContaining("answers only in its USB boot loader"), 1);
  EXPECT_EQ(updater->burningFlag.load(), 0);

  // Nothing on either path: the start fails plainly.
  emulator.unplug(1);
  // Once the device is unplugged, neither path answers, so the outcome is StartRefused. Closing
  // the handles then clears the boot-loader flag.
  EXPECT_EQ(update(conn.get(), path), TXUVC_DOWNLOAD_REFUSED);
  EXPECT_EQ(outcome(), DownloadOutcome::StartRefused);
  conn->CloseDeviceHandles();
  EXPECT_FALSE(conn->OnlyBootLoaderAnswered());
}

TEST_F(FirmwareDownload, LongPathsGoThroughWhole) {
  captureLines();
  fs::path deep = dir;
  // Five directory names of 70 characters each take the path past 300 characters. The log line
  // must still carry it whole.
  for (int i = 0; i < 5; ++i) deep /= std::string(70, static_cast<char>('a' + i));
  fs::create_directories(deep);
  const std::string path = (deep / "update.img").string();
  ASSERT_GT(path.size(), 300u);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(imgImage(3000).data()), 3000);
  auto conn = bind();
  ASSERT_TRUE(CheckImageFile(path.c_str()));
  ASSERT_EQ(update(conn.get(), path), TXUVC_DOWNLOAD_STARTED);
  EXPECT_EQ(outcome(), DownloadOutcome::Complete);
  EXPECT_EQ(dev()->readFlash(0, 3000), imgImage(3000));
  EXPECT_EQ(linesContaining("FILENAME : " + path + " , TIME"), 1);
}

}  // namespace

namespace {

// A broken image never reaches the device, whichever way it is handed in: the request
// refuses it, and so does the protocol routine itself before flash-writing mode.
TEST_F(FirmwareDownload, BrokenImagesNeverReachTheDevice) {
  captureLines();
  Bytes noMarker(600, 0x11);
  // The first two bytes are set as in a BIT head, but the rest of the head and the ending command
  // are absent.
  noMarker[0] = 0xFF;
  noMarker[1] = 0x00;
  Bytes badSum = {0x43, 0x59, 0x1C, 0xB0, 1, 0, 0, 0, 0, 0, 0, 0x40, 7, 0, 0, 0,
                  0, 0, 0, 0, 0, 0, 0, 0x40, 8, 0, 0, 0};  // the data sums to 7
  struct Case {
    const char* name;
    Bytes bytes;
    bool isBit;
  } cases[] = {{"fpga.bit", noMarker, true}, {"update.img", badSum, false}};
  for (const Case& c : cases) {
    auto conn = bind();
    const std::string path = write(c.name, c.bytes);
    dev()->clearTraffic();
    // Each image is refused twice: by update() before it starts, and by the protocol routine
    // called directly. Neither sends a report.
    EXPECT_EQ(update(conn.get(), path), TXUVC_DOWNLOAD_FILE_REFUSED) << c.name;
    EXPECT_TRUE(outcomeNeverStarted(outcome())) << c.name;
    EXPECT_FALSE(download(conn.get(), path, c.isBit)) << c.name;
    EXPECT_TRUE(sentReports().empty()) << c.name;
    // The first 16 bytes at the start address stay erased (0xFF), so nothing reached the flash.
    EXPECT_EQ(dev()->readFlash(c.isBit ? 0x40000 : 0, 16), Bytes(16, 0xFF)) << c.name;
  }
}

}  // namespace
