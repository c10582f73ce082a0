// The device model behind the HID seam: what a device answers on the wire, how its flash
// and reset behave, and how folder-mode state is shared between emulator instances.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "emulator/DeviceState.h"
#include "emulator/Emulator.h"
#include "platform/usb/HidBackend.h"

using namespace tarvix::emu;
using tarvix::platform::HidDevice;
using tarvix::platform::HidDeviceNode;
using Bytes = std::vector<uint8_t>;

namespace {

// An open HID handle, closed through the emulator at scope end.
class Handle {
 public:
  // h_ is null when the open fails. The destructor closes only a real handle, and copying is
  // deleted so each handle is closed once.
  Handle(Emulator& emu, const std::string& path) : emu_(emu), h_(emu.openPath(path.c_str())) {}
  Handle(Emulator& emu, int number) : Handle(emu, emu.device(number)->hidPath()) {}
  ~Handle() {
    if (h_) emu_.close(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  explicit operator bool() const { return h_ != nullptr; }

  // Returns the byte count the backend accepted, or -1 when the report is refused.
  int output(Bytes report) { return h_->sendOutputReport(report.data(), report.size()); }
  int feature(Bytes report) { return h_->sendFeatureReport(report.data(), report.size()); }
  // Zero-fills the buffer to length with the report id in byte 0. Returns the byte count, or -1 on
  // refusal.
  int input(uint8_t id, Bytes& out, size_t length) {
    out.assign(length, 0);
    out[0] = id;
    return h_->getInputReport(out.data(), out.size());
  }

  // One bridge read as the host does it: 09 addr reg count, then input report 0A.
  Bytes readI2c(uint8_t address, uint8_t reg, uint8_t count) {
    EXPECT_EQ(output({0x09, address, reg, count}), 4);
    Bytes reply;
    // Only the first count bytes are kept. The tests treat the reply data as starting at the
    // buffer's first byte.
    EXPECT_EQ(input(0x0A, reply, 36), 36);
    reply.resize(count);
    return reply;
  }
  // Write report 0x0B is always 36 bytes: id, address, register, length, then data from offset 4.
  int writeI2c(uint8_t address, uint8_t reg, const Bytes& data) {
    Bytes report(36, 0);
    report[0] = 0x0B;
    report[1] = address;
    report[2] = reg;
    report[3] = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), report.begin() + 4);
    return output(report);
  }
  // Page record 0x04 is 261 bytes: id, page high/low, length high/low, then up to 256 data bytes.
  // Page p lands at flash address p*256, so page 0x0400 lands at 0x40000.
  int page(uint16_t page, const Bytes& data) {
    Bytes report(261, 0);
    report[0] = 0x04;
    report[1] = static_cast<uint8_t>(page >> 8);
    report[2] = static_cast<uint8_t>(page);
    report[3] = static_cast<uint8_t>(data.size() >> 8);
    report[4] = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), report.begin() + 5);
    return output(report);
  }
  // Erase-status polls until the device answers "finished"; how many said busy.
  int pollsUntilErased(int limit) {
    Bytes status;
    for (int busy = 0; busy < limit; ++busy) {
      // Erase status is input report 0x06 of 2 bytes. A first byte of 0 means finished.
      if (input(0x06, status, 2) != 2) return -1;
      if (status[0] == 0) return busy;
    }
    // Reaching limit means every poll reported busy.
    return limit;
  }

 private:
  Emulator& emu_;
  HidDevice* h_;
};

std::vector<std::string> enumeratedPaths(Emulator& emu, uint16_t vid, uint16_t pid) {
  std::vector<std::string> out;
  // Walks the linked list the emulator returns, then frees it.
  HidDeviceNode* list = emu.enumerate(vid, pid);
  for (HidDeviceNode* n = list; n; n = n->next) out.push_back(n->path);
  emu.freeEnumeration(list);
  return out;
}

class TempDir {
 public:
  // Process id plus an atomic counter make the name unique per instance. A stale directory is
  // removed but nothing is created, so the code under test must create the folder.
  TempDir() {
    static std::atomic<int> counter{0};
    path_ = std::filesystem::path(testing::TempDir()) /
            ("tarvix-emu-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

// --- The controller at 0x55 --------------------------------------------------------------

TEST(EmulatorController, StatusRecordsFollowSignalInputAndTransferMode) {
  struct Case {
    const char* name;
    SignalState signal;
    bool bulk;
    // Byte 0 is 1 by default and 0 in bulk mode. Width and height follow as little-endian pairs,
    // then the frame rate, then a flags byte.
    Bytes status;    // register 0x00, 7 bytes
    Bytes extended;  // register 0x09, bytes 16..21
  };
  SignalState interlaced;
  interlaced.interlaced = interlaced.fractional = interlaced.hdcp = true;
  SignalState none;
  none.present = false;
  none.hdcp = true;  // nothing to decrypt without a source
  SignalState unlockedSecond;
  unlockedSecond.locked = false;
  unlockedSecond.secondInput = true;
  unlockedSecond.width = 1280;
  unlockedSecond.height = 720;
  unlockedSecond.frameRate = 50;
  // The unlocked case traces as 1280 = 0x0500 -> 00 05, 720 = 0x02D0 -> D0 02, 50 -> 0x32, and
  // flags 00. No signal zeroes every field and leaves flags 0x10, even with hdcp set.
  const Case cases[] = {
      {"default 1080p60", SignalState{}, false, {0x01, 0x80, 0x07, 0x38, 0x04, 0x3C, 0x14},
       {0x80, 0x07, 0x38, 0x04, 0x04, 0x3C}},
      {"interlaced fractional HDCP", interlaced, false,
       {0x01, 0x80, 0x07, 0x38, 0x04, 0x3C, 0x1F}, {0x80, 0x07, 0x38, 0x04, 0x0F, 0x3C}},
      {"no signal", none, false, {0x01, 0, 0, 0, 0, 0, 0x10}, {0, 0, 0, 0, 0, 0}},
      {"unlocked second input, bulk", unlockedSecond, true,
       {0x00, 0x00, 0x05, 0xD0, 0x02, 0x32, 0x00}, {0x00, 0x05, 0xD0, 0x02, 0x00, 0x32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Emulator emu;
    emu.setSignal(1, c.signal);
    // A zero reset delay brings the device straight back after the mode-switching reset.
    emu.device(1)->setResetDelay(std::chrono::milliseconds(0));
    if (c.bulk) {
      Handle h(emu, 1);
      // Register 0x00 <- 0 requests bulk mode, but the status keeps reporting 1 until output
      // report 0x12 resets the device.
      ASSERT_EQ(h.writeI2c(0x55, 0x00, {0x00}), 36);
      EXPECT_EQ(h.readI2c(0x55, 0x00, 1), Bytes{0x01}) << "the mode waits for the reset";
      ASSERT_EQ(h.output({0x12, 0x00}), 2);
    }
    // A fresh handle is opened because a reset invalidates handles opened before it.
    Handle h(emu, 1);
    ASSERT_TRUE(h);
    EXPECT_EQ(h.readI2c(0x55, 0x00, 7), c.status);
    Bytes ext = h.readI2c(0x55, 0x09, 32);
    EXPECT_EQ(Bytes(ext.begin() + 16, ext.begin() + 22), c.extended);
  }
}

TEST(EmulatorController, RegisterWritesTakeOnlyWhatTheControllerAccepts) {
  struct Case {
    const char* name;
    uint16_t vendorId;
    uint8_t reg;
    Bytes data;
    // Each case's predicate inspects the stored device state after the write.
    std::function<bool(const DeviceState&)> expect;
  };
  const std::string name30(30, 'N');
  // Several rules are shown here. Audio input 4 is taken and 5 is dropped. The meaning of 0x09
  // depends on the vendor: 0x03 selects the second input on 0x2E4C but 0x11 does on 0x9FCD. Names
  // take 30 bytes but not 31, and an 8-char serial with a hyphen is dropped.
  const Case cases[] = {
      {"audio input 4", 0x2E4C, 0x08, {0x04},
       [](auto& s) { return s.controller.audioInput == 4; }},
      {"audio input 5 ignored", 0x2E4C, 0x08, {0x05},
       [](auto& s) { return s.controller.audioInput == 0; }},
      {"OSD on", 0x2E4C, 0x07, {0x01}, [](auto& s) { return s.controller.osd == 1; }},
      {"second input (SDI)", 0x2E4C, 0x09, {0x03}, [](auto& s) { return s.signal.secondInput; }},
      {"alternate model: 0x03 is no input", 0x9FCD, 0x09, {0x03},
       [](auto& s) { return !s.signal.secondInput; }},
      {"alternate model: HDMI 2", 0x9FCD, 0x09, {0x11},
       [](auto& s) { return s.signal.secondInput; }},
      {"30-byte video name", 0x2E4C, 0x02, Bytes(name30.begin(), name30.end()),
       [&](auto& s) { return s.controller.videoName == name30; }},
      {"31-byte audio name ignored", 0x2E4C, 0x03, Bytes(31, 'A'),
       [](auto& s) { return s.controller.audioName.empty(); }},
      {"serial A1B2C3D4", 0x2E4C, 0x05, {'A', '1', 'B', '2', 'C', '3', 'D', '4'},
       [](auto& s) { return s.controller.serial == "A1B2C3D4"; }},
      {"serial with a hyphen ignored", 0x2E4C, 0x05, {'A', '1', 'B', '2', '-', '3', 'D', '4'},
       [](auto& s) { return s.controller.serial.empty(); }},
      {"save settings", 0x2E4C, 0x0F, {0x01},
       [](auto& s) { return s.controller.settingsSaves == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceIdentity id;
    id.vendorId = c.vendorId;
    Emulator emu;
    emu.setIdentity(1, id);
    Handle h(emu, 1);
    // Every write reports 36 on the wire, even when the controller discards the value.
    ASSERT_EQ(h.writeI2c(0x55, c.reg, c.data), 36);
    EXPECT_TRUE(c.expect(emu.device(1)->state()));
  }
}

TEST(EmulatorController, RegisterReadsAnswerTheirRecords) {
  Emulator emu;
  Handle h(emu, 1);
  EXPECT_EQ(h.readI2c(0x55, 0x02, 4), (Bytes{0x18, 0x0C, 0x1F, 0x0A}));
  ASSERT_EQ(h.writeI2c(0x55, 0x08, {0x03}), 36);
  ASSERT_EQ(h.writeI2c(0x55, 0x07, {0x01}), 36);
  EXPECT_EQ(h.readI2c(0x55, 0x08, 1), Bytes{0x03});
  EXPECT_EQ(h.readI2c(0x55, 0x07, 1), Bytes{0x01});
  // A register with no record reads as zeros.
  EXPECT_EQ(h.readI2c(0x55, 0x30, 3), (Bytes{0, 0, 0})) << "a register without content";
  // Reading past a record's 4 bytes pads with zeros.
  EXPECT_EQ(h.readI2c(0x55, 0x02, 6), (Bytes{0x18, 0x0C, 0x1F, 0x0A, 0, 0}))
      << "past the record's end";
}

// --- The I2C bus and EDID memories ----------------------------------------------------------

TEST(EmulatorBus, AddressesWithoutAChipReadAllOnes) {
  Emulator emu;
  Handle h(emu, 1);
  for (uint8_t address : {0x00, 0x20, 0x4F, 0x58, 0x7F, 0xFF}) {
    SCOPED_TRACE(address);
    // An address with no chip reads 0xFF in every byte, yet writes to it still report 36.
    EXPECT_EQ(h.readI2c(address, 0x00, 32), Bytes(32, 0xFF));
    EXPECT_EQ(h.writeI2c(address, 0x00, {0x12}), 36) << "the bridge sends it anyway";
  }
}

TEST(EmulatorBus, ReplyWithoutARequestIsZeros) {
  Emulator emu;
  Handle h(emu, 1);
  Bytes reply;
  ASSERT_EQ(h.input(0x0A, reply, 36), 36);
  EXPECT_EQ(reply, Bytes(36, 0));
  h.readI2c(0x20, 0, 8);
  ASSERT_EQ(h.input(0x0A, reply, 36), 36);
  // A reply is consumed by the first input read after its request, so the next input read is zeros
  // again.
  EXPECT_EQ(reply, Bytes(36, 0)) << "a reply is answered once";
}

TEST(EmulatorBus, EdidMemoriesHoldValidDistinctImagesAndWrapAt256) {
  Emulator emu;
  Handle h(emu, 1);
  std::vector<unsigned> productCodes;
  // Every EDID memory on the bus except 0x55, which is the controller.
  for (uint8_t address : {0x50, 0x51, 0x52, 0x53, 0x54, 0x56, 0x57}) {
    SCOPED_TRACE(address);
    Bytes edid;
    // 32 reads of 8 bytes cover the full 256-byte image.
    for (int k = 0; k < 32; ++k) {
      Bytes chunk = h.readI2c(address, static_cast<uint8_t>(8 * k), 8);
      edid.insert(edid.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(Bytes(edid.begin(), edid.begin() + 8),
              (Bytes{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    for (int block = 0; block < 2; ++block) {
      unsigned sum = 0;
      // Each 128-byte block's bytes must sum to a multiple of 256.
      for (int i = 0; i < 128; ++i) sum += edid[128 * block + i];
      EXPECT_EQ(sum % 256, 0u) << "block " << block;
    }
    EXPECT_EQ(edid[126], 1) << "one extension";
    EXPECT_EQ(edid[128], 0x02) << "CTA-861 extension";
    // Bytes 10-11 hold the product code in little-endian order. Sorting and unique() then confirm
    // that all seven memories differ.
    productCodes.push_back(edid[10] | (edid[11] << 8));
  }
  std::sort(productCodes.begin(), productCodes.end());
  EXPECT_EQ(std::unique(productCodes.begin(), productCodes.end()), productCodes.end());

  // The three bytes land at 0xFE and 0xFF, then wrap to offset 0x00.
  ASSERT_EQ(h.writeI2c(0x54, 0xFE, {0xA1, 0xA2, 0xA3}), 36);
  EXPECT_EQ(h.readI2c(0x54, 0xFE, 3), (Bytes{0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(h.readI2c(0x54, 0x00, 1), Bytes{0xA3}) << "the third byte wrapped to offset 0";
  EXPECT_EQ(*emu.device(1)->edid(0x50), makeDefaultEdid(0x50)) << "other memories untouched";
}

// --- Flash ---------------------------------------------------------------------------------

TEST(EmulatorFlash, ProgrammingOnlyClearsBitsUntilTheSectorIsErased) {
  Emulator emu;
  auto dev = emu.device(1);
  Handle h(emu, 1);
  // Feature 01 01 enters flash-writing mode and 01 00 leaves it. Output 05 n erases sector n,
  // which covers 64 KiB starting at n*0x10000.
  ASSERT_EQ(h.feature({0x01, 0x01}), 2);
  ASSERT_EQ(h.output({0x05, 0x04}), 2);
  ASSERT_EQ(h.pollsUntilErased(10), 0);

  ASSERT_EQ(h.page(0x0400, Bytes(256, 0xF0)), 261);
  // Without an erase, programming can only clear bits: 0xF0 & 0x3C = 0x30 for the first four
  // bytes, while bytes 4 onward keep 0xF0.
  ASSERT_EQ(h.page(0x0400, Bytes(4, 0x3C)), 261) << "no erase in between";
  EXPECT_EQ(dev->readFlash(0x40000, 6), (Bytes{0x30, 0x30, 0x30, 0x30, 0xF0, 0xF0}));
  // The BIT size record is a page record of 8 bytes like any other.
  ASSERT_EQ(h.page(0x04FF, {0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0xFF}), 261);
  // Page 0x04FF maps to 0x4FF00. The ninth byte is past the 8-byte record and stays erased.
  EXPECT_EQ(dev->readFlash(0x4FF00, 9),
            (Bytes{0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(dev->readFlash(0x50000, 1), Bytes{0xFF}) << "sector 5 untouched";

  ASSERT_EQ(h.output({0x05, 0x04}), 2);
  EXPECT_EQ(dev->readFlash(0x40000, 4), Bytes(4, 0xFF));
  EXPECT_EQ(dev->readFlash(0x4FFFF, 1), Bytes{0xFF}) << "the whole 64 KiB sector";
  ASSERT_EQ(h.feature({0x01, 0x00}), 2);
  EXPECT_FALSE(dev->flashWritingMode());
}

TEST(EmulatorFlash, PageRecordsAndErasesOutsideFlashWritingModeAreIgnored) {
  Emulator emu;
  auto dev = emu.device(1);
  Handle h(emu, 1);
  // The page is accepted on the wire but stored nowhere while out of mode.
  EXPECT_EQ(h.page(0x0000, Bytes(16, 0x00)), 261) << "accepted on the wire";
  EXPECT_EQ(dev->readFlash(0, 16), Bytes(16, 0xFF));

  ASSERT_EQ(h.feature({0x01, 0x01}), 2);
  ASSERT_EQ(h.page(0x0000, Bytes(16, 0x00)), 261);
  ASSERT_EQ(h.feature({0x01, 0x00}), 2);
  ASSERT_EQ(h.output({0x05, 0x00}), 2);
  // The zeros written in mode survive, because the erase came after the mode was left.
  EXPECT_EQ(dev->readFlash(0, 16), Bytes(16, 0x00)) << "an erase out of mode does nothing";
}

TEST(EmulatorFlash, EraseStaysBusyForTheConfiguredPolls) {
  struct Case {
    const char* name;
    DeviceFaults faults;
    int busyPolls;  // 50 = never finished within the host's limit
    bool erased;
  };
  DeviceFaults three;
  three.eraseBusyPolls = 3;
  DeviceFaults stuck;
  stuck.eraseNeverFinishes = true;
  const Case cases[] = {
      {"immediate", DeviceFaults{}, 0, true},
      {"three busy polls", three, 3, true},
      {"never finishes", stuck, 50, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Emulator emu;
    auto dev = emu.device(1);
    Handle h(emu, 1);
    ASSERT_EQ(h.feature({0x01, 0x01}), 2);
    // Zeroing byte 0 first makes a completed erase visible as 0xFF and a stuck one as 0x00.
    ASSERT_EQ(h.page(0x0000, Bytes(4, 0x00)), 261);
    // The faults are set after the page is written, so only the erase is affected.
    dev->setFaults(c.faults);
    ASSERT_EQ(h.output({0x05, 0x00}), 2);
    EXPECT_EQ(h.pollsUntilErased(50), c.busyPolls);
    EXPECT_EQ(dev->readFlash(0, 1), Bytes{static_cast<uint8_t>(c.erased ? 0xFF : 0x00)});
  }
}

TEST(EmulatorFlash, NextEraseFinishesOnceTheStuckEraseFaultIsCleared) {
  Emulator emu;
  auto dev = emu.device(1);
  Handle h(emu, 1);
  ASSERT_EQ(h.feature({0x01, 0x01}), 2);
  ASSERT_EQ(h.page(0x0000, Bytes(4, 0x00)), 261);
  DeviceFaults stuck;
  stuck.eraseNeverFinishes = true;
  dev->setFaults(stuck);
  ASSERT_EQ(h.output({0x05, 0x00}), 2);
  // All 5 polls report busy, and the device is still in flash-writing mode.
  ASSERT_EQ(h.pollsUntilErased(5), 5);

  // No reset in between: the device stays in flash-writing mode, as after a failed download.
  dev->setFaults(DeviceFaults{});
  ASSERT_EQ(h.output({0x05, 0x00}), 2);
  // With the fault cleared, a new erase finishes on the first poll.
  EXPECT_EQ(h.pollsUntilErased(5), 0);
  EXPECT_EQ(dev->readFlash(0, 1), Bytes{0xFF});
  ASSERT_EQ(h.page(0x0000, {0x12}), 261);
  EXPECT_EQ(dev->readFlash(0, 1), Bytes{0x12}) << "pages are taken again";
}

// --- Reset and the bus -----------------------------------------------------------------------

TEST(EmulatorReset, AppliesPendingSettingsAndInvalidatesOldHandles) {
  Emulator emu;
  auto dev = emu.device(1);
  // A zero delay keeps the device on the bus through the reset.
  dev->setResetDelay(std::chrono::milliseconds(0));
  Handle old(emu, 1);
  // Requests bulk mode, which stays pending until the reset.
  ASSERT_EQ(old.writeI2c(0x55, 0x00, {0x00}), 36);
  const std::string name = "Studio Cam";
  ASSERT_EQ(old.writeI2c(0x55, 0x02, Bytes(name.begin(), name.end())), 36);
  ASSERT_EQ(old.writeI2c(0x55, 0x05, {'S', 'N', '0', '0', '0', '0', '4', '2'}), 36);
  ASSERT_EQ(old.writeI2c(0x55, 0x04, {0x01}), 36);
  // Writes to the video name and serial registers are pending until the reset; the product string
  // is unchanged.
  EXPECT_EQ(dev->identity().product, "QX4100 USB") << "names wait for the reset";
  // Entering flash mode here shows that the reset leaves it.
  ASSERT_EQ(old.feature({0x01, 0x01}), 2);

  ASSERT_EQ(old.output({0x12, 0x00}), 2);
  Bytes reply;
  EXPECT_EQ(old.output({0x09, 0x55, 0x00, 0x07}), -1);
  // The handle opened before the reset now fails for both output and input.
  EXPECT_EQ(old.input(0x0A, reply, 36), -1);

  Handle fresh(emu, 1);
  ASSERT_TRUE(fresh);
  // The pending bulk mode took effect with the reset.
  EXPECT_EQ(fresh.readI2c(0x55, 0x00, 1), Bytes{0x00}) << "bulk after the reset";
  EXPECT_FALSE(dev->flashWritingMode());
  HidDeviceNode* list = emu.enumerate(0x2E4C, 0x0151);
  ASSERT_NE(list, nullptr);
  // Enumeration now carries the new names as wide strings.
  EXPECT_EQ(list->product, L"Studio Cam");
  EXPECT_EQ(list->serialNumber, L"SN000042");
  emu.freeEnumeration(list);

  // Clearing the names brings the factory product string back.
  ASSERT_EQ(fresh.writeI2c(0x55, 0x02, {}), 36);
  ASSERT_EQ(fresh.writeI2c(0x55, 0x05, {}), 36);
  ASSERT_EQ(fresh.writeI2c(0x55, 0x04, {0x01}), 36);
  ASSERT_EQ(fresh.output({0x12, 0x00}), 2);
  EXPECT_EQ(dev->identity().product, "QX4100 USB");
  EXPECT_EQ(dev->identity().usbSerial, "");
}

TEST(EmulatorReset, DeviceIsOffTheBusUntilTheResetDelayEnds) {
  Emulator emu;
  auto dev = emu.device(1);
  // Away for longer than any test runs: what follows sees it away however loaded the machine.
  dev->setResetDelay(std::chrono::hours(1));
  // generation changes whenever the bus changes, so callers can detect devices leaving and
  // returning.
  const uint64_t before = emu.generation();
  {
    Handle h(emu, 1);
    ASSERT_EQ(h.output({0x12, 0x00}), 2);
  }
  const uint64_t leaving = emu.generation();
  EXPECT_NE(leaving, before);
  EXPECT_FALSE(dev->onBus());
  EXPECT_TRUE(enumeratedPaths(emu, 0x2E4C, 0x0151).empty());
  EXPECT_TRUE(emu.snapshot().empty());
  EXPECT_FALSE(Handle(emu, 1));
  // Opening a device that is off the bus fails with the no-such-file error text.
  EXPECT_EQ(emu.lastError(), "emulator:dev1: No such file or directory");
  // A shorter delay ends the time away that is already longer than it.
  dev->setResetDelay(std::chrono::milliseconds(0));
  EXPECT_TRUE(dev->onBus());
  EXPECT_NE(emu.generation(), leaving) << "coming back is a change too";
  EXPECT_TRUE(Handle(emu, 1));
}

TEST(EmulatorBus, DevicesOfOneModelEnumerateInNumberOrder) {
  Emulator emu;
  DeviceIdentity other;
  other.productId = 0x0152;
  // addDevice returns the next number. Product 0x0152 keeps device 2 out of the 0x0151 listings
  // below.
  ASSERT_EQ(emu.addDevice(other), 2);
  ASSERT_EQ(emu.addDevice(), 3);
  SignalState sdi;
  sdi.secondInput = true;
  // Only dev3 uses the second input, which clears flag 0x10 in its status byte 6.
  emu.setSignal(3, sdi);

  EXPECT_EQ(enumeratedPaths(emu, 0x2E4C, 0x0151),
            (std::vector<std::string>{"emulator:dev1", "emulator:dev3"}));
  EXPECT_EQ(enumeratedPaths(emu, 0, 0).size(), 3u) << "0 matches any, as in hidapi";
  {
    // Index 1 is dev3, because listings follow device number.
    Handle second(emu, enumeratedPaths(emu, 0x2E4C, 0x0151)[1]);
    EXPECT_EQ(second.readI2c(0x55, 0x00, 7)[6] & 0x10, 0) << "reached dev3";
  }

  ASSERT_TRUE(emu.unplug(1));
  EXPECT_FALSE(emu.unplug(1)) << "already unplugged";
  EXPECT_EQ(enumeratedPaths(emu, 0x2E4C, 0x0151), std::vector<std::string>{"emulator:dev3"});
  // In the boot loader the device drops out of HID listings but still appears in the snapshot,
  // with another vendor id and its port path.
  emu.setBootLoader(3, true);
  EXPECT_TRUE(enumeratedPaths(emu, 0x2E4C, 0x0151).empty()) << "no HID in the boot loader";
  auto snap = emu.snapshot();
  ASSERT_EQ(snap.size(), 2u);
  // dev1 is unplugged, so the snapshot holds dev2 and dev3, and dev3 is second.
  EXPECT_EQ(snap[1].identity.vendorId, 0x04B4);
  EXPECT_EQ(snap[1].portPath, "1-3");
  EXPECT_TRUE(emu.plug(1));
  EXPECT_FALSE(emu.plug(1)) << "already plugged in";
  EXPECT_TRUE(emu.remove(2));
  EXPECT_EQ(emu.numbers(), (std::vector<int>{1, 3}));
  // Removed numbers are not reused: after 1, 2 and 3 comes 4.
  EXPECT_EQ(emu.addDevice(), 4) << "numbers are not reused";
}

// --- Faults --------------------------------------------------------------------------------

TEST(EmulatorFaults, EachFaultShowsOnTheWire) {
  struct Case {
    const char* name;
    std::function<void(DeviceFaults&)> set;
    std::function<void(Emulator&)> check;
  };
  // Each case sets one fault, then checks its effect through the wire or the listings.
  const Case cases[] = {
      {"refused report", [](DeviceFaults& f) { f.refusedReports = {0x0B}; },
       [](Emulator& emu) {
         Handle h(emu, 1);
         EXPECT_EQ(h.writeI2c(0x55, 0x08, {0x01}), -1);
         EXPECT_EQ(h.readI2c(0x55, 0x08, 1), Bytes{0x00}) << "reads still work";
         auto t = emu.device(1)->traffic();
         // The three reports are the refused write, then the read's output 09 and input 0A.
         ASSERT_EQ(t.reports.size(), 3u);
         EXPECT_FALSE(t.reports[0].accepted);
       }},
      {"HID open fails", [](DeviceFaults& f) { f.hidOpenFails = true; },
       [](Emulator& emu) {
         EXPECT_FALSE(Handle(emu, 1));
         // A failed HID open reports the permission-denied error text for the device path.
         EXPECT_EQ(emu.lastError(), "emulator:dev1: Permission denied");
         EXPECT_EQ(enumeratedPaths(emu, 0x2E4C, 0x0151).size(), 1u) << "still listed";
       }},
      {"hidden from HID", [](DeviceFaults& f) { f.hiddenFromHid = true; },
       [](Emulator& emu) {
         EXPECT_TRUE(enumeratedPaths(emu, 0x2E4C, 0x0151).empty());
         EXPECT_FALSE(Handle(emu, 1));
         EXPECT_EQ(emu.snapshot().size(), 1u) << "the USB device is still there";
       }},
      {"register value", [](DeviceFaults& f) { f.registerValues[0x08] = 0x07; },
       [](Emulator& emu) { EXPECT_EQ(Handle(emu, 1).readI2c(0x55, 0x08, 1), Bytes{0x07}); }},
      {"writes not stored", [](DeviceFaults& f) { f.writesNotStored = true; },
       [](Emulator& emu) {
         Handle h(emu, 1);
         EXPECT_EQ(h.writeI2c(0x55, 0x08, {0x02}), 36);
         EXPECT_EQ(h.writeI2c(0x50, 0x00, {0x12}), 36);
         ASSERT_EQ(h.feature({0x01, 0x01}), 2);
         EXPECT_EQ(h.page(0, {0x00}), 261);
         // Writes still report success, but register 0x08, EDID byte 0 and flash all keep their
         // old values.
         EXPECT_EQ(h.readI2c(0x55, 0x08, 1), Bytes{0x00});
         EXPECT_EQ(h.readI2c(0x50, 0x00, 1), Bytes{0x00});
         EXPECT_EQ(emu.device(1)->readFlash(0, 1), Bytes{0xFF});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh emulator, so the faults do not carry over.
    Emulator emu;
    DeviceFaults f;
    c.set(f);
    emu.setFaults(1, f);
    c.check(emu);
  }
}

TEST(EmulatorBus, ReportsTheDeviceDoesNotHaveOrThatAreShortAreRefused) {
  Emulator emu;
  Handle h(emu, 1);
  Bytes in;
  // Output 0x07 is not a report the device has.
  EXPECT_EQ(h.output({0x07, 0x00}), -1);
  EXPECT_EQ(h.output({0x09, 0x55, 0x00}), -1) << "count missing";
  EXPECT_EQ(h.output(Bytes(20, 0x0B)), -1) << "write report cut short";
  // 0x09 is an output report, so requesting it as input is refused.
  EXPECT_EQ(h.input(0x09, in, 36), -1);
  EXPECT_EQ(h.feature({0x02, 0x01}), -1);
  auto t = emu.device(1)->traffic();
  EXPECT_EQ(t.hidOpens, 1);
  // Refused reports are still logged: five entries over a single HID open.
  EXPECT_EQ(t.reports.size(), 5u);
  emu.device(1)->clearTraffic();
  EXPECT_TRUE(emu.device(1)->traffic().reports.empty());
}

// --- Folder mode ---------------------------------------------------------------------------

TEST(EmulatorFolder, AnotherInstanceSeesAndChangesTheSameDevices) {
  TempDir dir;
  // Folder mode keeps device state under this directory, which two instances share here.
  Emulator a(dir.path() / "devices");
  ASSERT_EQ(a.numbers(), std::vector<int>{1}) << "a new folder starts with the default device";
  Emulator b(dir.path() / "devices");
  ASSERT_EQ(b.numbers(), std::vector<int>{1});
  // In folder mode the HID path is the device's folder instead of an emulator: name.
  EXPECT_EQ(b.device(1)->hidPath(), (dir.path() / "devices" / "dev1").string());

  SignalState s;
  s.width = 3840;
  s.height = 2160;
  a.setSignal(1, s);
  Handle hb(b, 1);
  ASSERT_TRUE(hb);
  // 3840 = 0x0F00 -> 00 0F and 2160 = 0x0870 -> 70 08, set through a and read through b.
  EXPECT_EQ(hb.readI2c(0x55, 0x00, 5), (Bytes{0x01, 0x00, 0x0F, 0x70, 0x08}));

  ASSERT_EQ(hb.writeI2c(0x55, 0x08, {0x02}), 36);
  ASSERT_EQ(hb.writeI2c(0x53, 0x10, {0xDE, 0xAD}), 36);
  ASSERT_EQ(hb.feature({0x01, 0x01}), 2);
  ASSERT_EQ(hb.page(0x0001, {0x12, 0x34}), 261);
  auto da = a.device(1);
  EXPECT_EQ(da->controller().audioInput, 2);
  // 0xDE and 0xAD were written at offsets 0x10 and 0x11 of memory 0x53.
  EXPECT_EQ(da->edid(0x53)->at(0x11), 0xAD);
  // Page 1 starts at 0x100, and the byte after the two written ones stays erased.
  EXPECT_EQ(da->readFlash(0x100, 3), (Bytes{0x12, 0x34, 0xFF}));

  // b's handle dies when a resets the device.
  da->setResetDelay(std::chrono::milliseconds(0));
  da->reset();
  // A reset made through a invalidates the handle that b opened.
  EXPECT_EQ(hb.output({0x09, 0x55, 0x00, 0x07}), -1);

  const uint64_t g = b.generation();
  ASSERT_TRUE(a.unplug(1));
  // An unplug through a changes b's generation and empties b's snapshot.
  EXPECT_NE(b.generation(), g);
  EXPECT_TRUE(b.snapshot().empty());
  EXPECT_EQ(a.addDevice(), 2);
  EXPECT_EQ(b.numbers(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(b.remove(2));
  EXPECT_EQ(a.numbers(), std::vector<int>{1});
}

TEST(EmulatorFolder, StateSurvivesTheEmulator) {
  TempDir dir;
  {
    Emulator first(dir.path());
    Handle h(first, 1);
    ASSERT_EQ(h.writeI2c(0x55, 0x07, {0x01}), 36);
    ASSERT_EQ(h.feature({0x01, 0x01}), 2);
    // Page 0xFFFF covers 0xFFFF00..0xFFFFFF, the last 256 bytes of 16 MiB.
    ASSERT_EQ(h.page(0xFFFF, Bytes(256, 0x5A)), 261) << "last page of the 16 MiB";
    DeviceFaults f;
    f.registerValues[0x08] = 0x07;
    f.refusedReports = {0x12, 0x05};
    first.setFaults(1, f);
    first.unplug(1);
    // Adds dev2 and removes it again, so number 2 is spent.
    first.remove(first.addDevice());
  }
  Emulator second(dir.path());
  // The folder already holds dev1, so no default device is added, and dev2 does not come back.
  EXPECT_EQ(second.numbers(), std::vector<int>{1}) << "no new default device, dev2 stays gone";
  auto d = second.device(1);
  EXPECT_FALSE(d->plugged());
  EXPECT_EQ(d->controller().osd, 1);
  EXPECT_EQ(d->faults().registerValues.at(0x08), 0x07);
  EXPECT_EQ(d->faults().refusedReports, (std::set<uint8_t>{0x05, 0x12}));
  EXPECT_EQ(d->readFlash(0xFFFFFF, 1), Bytes{0x5A});
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "dev1" / "flash.bin"), 16u << 20);
  // Number 2 was used before, so the next device is 3.
  EXPECT_EQ(second.addDevice(), 3);
}

// A folder whose first device cannot be made is refused, and the refused instance leaves no
// descriptor of the folder's lock behind (a program may retry with another folder).
TEST(EmulatorFolder, RefusedFolderKeepsNoDescriptor) {
  TempDir dir;
  std::filesystem::create_directories(dir.path());
  // A plain file named dev1 makes creating the first device's folder fail.
  std::ofstream(dir.path() / "dev1") << "";  // a plain file where the first device's folder goes
  // Counts the entries of /proc/self/fd, which lists this process's open descriptors.
  auto openDescriptors = [] {
    std::error_code ec;
    const auto entries = std::filesystem::directory_iterator("/proc/self/fd", ec);
    return std::distance(std::filesystem::begin(entries), std::filesystem::end(entries));
  };
  const auto before = openDescriptors();
  EXPECT_THROW(Emulator{dir.path()}, std::filesystem::filesystem_error);
  EXPECT_EQ(openDescriptors(), before);
}

TEST(DeviceStateFile, RoundTripsEveryFieldAndToleratesBadLines) {
  DeviceState s = DeviceState::fresh(DeviceIdentity{});
  // The product holds '=', a backslash, a line break and non-printing bytes. Serialization must
  // encode all of them so that parsing gives them back.
  s.identity.product = std::string("Odd=name\\with\nbreaks\x01\xC3\xA9", 22);
  // Leading and trailing spaces must survive the round trip.
  s.controller.audioName = " padded ";
  s.controller.pendingIsochronous = false;
  s.signal.interlaced = true;
  s.faults.refusedReports = {0x04, 0x12};
  s.faults.registerValues = {{0x00, 0xFF}, {0x08, 0x07}};
  s.faults.eraseBusyPolls = 7;
  // A 13-digit value checks that wide integer fields round trip.
  s.offBusUntilMs = 1700000000123;
  s.busEpoch = 9;
  // Parsing the serialized text must give back a state equal in every field.
  EXPECT_EQ(DeviceState::parse(s.serialize()), s);

  // Hand-edited text mixes a comment line, CRLF endings, a non-numeric value, an unknown key and a
  // three-byte firmware line.
  DeviceState edited = DeviceState::parse(
      "# edited by hand\r\nsignal.width=abc\r\nsignal.height=720\r\nunknown=1\r\n"
      "firmware=01 02 03\r\nvendor-id=9FCD\r\n");
  EXPECT_EQ(edited.signal.width, 1920) << "an unreadable value keeps the default";
  EXPECT_EQ(edited.signal.height, 720);
  // The firmware's first byte is still 0x18, the default's, after the three-byte line.
  EXPECT_EQ(edited.identity.firmware[0], 0x18);
  // The vendor id is read as hex without a prefix.
  EXPECT_EQ(edited.identity.vendorId, 0x9FCD);
}

// --- Threads -------------------------------------------------------------------------------

TEST(EmulatorThreads, DownloadOnAWorkerWhileAnotherThreadPolls) {
  Emulator emu;
  auto dev = emu.device(1);
  std::atomic<bool> done{false};
  std::thread worker([&] {
    Handle h(emu, 1);
    EXPECT_EQ(h.feature({0x01, 0x01}), 2);
    // 512 pages of 256 zeros cover addresses 0..0x1FFFF.
    for (uint16_t p = 0; p < 512; ++p) EXPECT_EQ(h.page(p, Bytes(256, 0x00)), 261);
    EXPECT_EQ(h.feature({0x01, 0x00}), 2);
    done = true;
  });
  Handle poll(emu, 1);
  // While the worker writes pages, this thread reads a register, reads flash and takes the
  // generation on the same device.
  while (!done) {
    EXPECT_EQ(poll.readI2c(0x55, 0x00, 7).size(), 7u);
    dev->readFlash(0, 256);
    emu.generation();
  }
  worker.join();
  // 0x1FFFF is the last byte the worker wrote, and 0x20000 stays erased.
  EXPECT_EQ(dev->readFlash(0x1FFFF, 2), (Bytes{0x00, 0xFF}));
}

TEST(EmulatorInstall, BecomesTheHidBackendUntilUninstalled) {
  {
    Emulator emu;
    emu.install();
    // install makes hidBackend return the emulator, and uninstall returns the real backend.
    EXPECT_EQ(&tarvix::platform::hidBackend(), &emu);
    emu.uninstall();
    EXPECT_EQ(&tarvix::platform::hidBackend(), &tarvix::platform::realHidBackend());
    // Installed again so that the destructor has to uninstall it.
    emu.install();
  }
  EXPECT_EQ(&tarvix::platform::hidBackend(), &tarvix::platform::realHidBackend())
      << "destroying it uninstalls it";
}
