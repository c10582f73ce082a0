// The HID transport and the I2C bridge against the emulated device: what goes on the wire,
// when the HID interface is reopened, and what happens when it is gone.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "maintenance/EdidTools.h"
#include "platform/usb/HidBackend.h"
#include "support/EmulatorFixture.h"

namespace {

using tarvix::test::EmulatorTest;
using Bytes = std::vector<uint8_t>;

// Adds nothing to EmulatorTest: every test here uses its bind(), dev(), sentReports(),
// captureLines() and sawLine() as they are.
class DeviceLink : public EmulatorTest {};

// The emulated device behind a HID interface whose I2C replies carry only `replyBytes`
// bytes, as a device (or a hub in between) that cuts its answer short.
class ShortReplies final : public tarvix::platform::HidBackend {
 public:
  // Holds a reference to the wrapped backend, so that backend must outlive this object; replyBytes
  // caps the length of each I2C reply handed back.
  ShortReplies(tarvix::platform::HidBackend& inner, int replyBytes)
      : inner_(inner), replyBytes_(replyBytes) {}
  tarvix::platform::HidDeviceNode* enumerate(uint16_t v, uint16_t p) override {
    return inner_.enumerate(v, p);
  }
  void freeEnumeration(tarvix::platform::HidDeviceNode* l) override { inner_.freeEnumeration(l); }
  // Each handle the wrapped backend opens is wrapped in a Device. A null from the wrapped backend
  // stays null, so open failures pass through unchanged.
  tarvix::platform::HidDevice* openPath(const char* path) override {
    tarvix::platform::HidDevice* d = inner_.openPath(path);
    return d ? new Device(d, replyBytes_) : nullptr;
  }
  // The static_cast holds only for handles made by this backend's openPath. The wrapped handle is
  // closed first, then its wrapper is deleted.
  void close(tarvix::platform::HidDevice* d) override {
    auto* own = static_cast<Device*>(d);
    inner_.close(own->inner);
    delete own;
  }
  std::string lastError() const override { return inner_.lastError(); }

 private:
  struct Device final : tarvix::platform::HidDevice {
    Device(tarvix::platform::HidDevice* d, int n) : inner(d), replyBytes(n) {}
    int sendOutputReport(const uint8_t* b, size_t n) override { return inner->sendOutputReport(b, n); }
    // Reads the whole report into a 64-byte scratch buffer, with the caller's report id in byte 0,
    // then copies back only the bytes it keeps. For example, with replyBytes 4 and 36 bytes
    // received for report 0x0A, only 4 bytes reach the caller and 4 is returned.
    int getInputReport(uint8_t* b, size_t n) override {
      uint8_t full[64] = {};
      full[0] = b[0];
      const int got = inner->getInputReport(full, n);
      // A negative result from the wrapped device is returned as is, and nothing is copied.
      if (got < 0) return got;
      // Only report 0x0A, the I2C reply, is cut short. Other reports come back at full length.
      const int kept = b[0] == 0x0A ? std::min(got, replyBytes) : got;
      std::memcpy(b, full, static_cast<size_t>(kept));
      return kept;
    }
    int sendFeatureReport(const uint8_t* b, size_t n) override { return inner->sendFeatureReport(b, n); }
    int getProductString(wchar_t* t, size_t n) override { return inner->getProductString(t, n); }
    int getManufacturerString(wchar_t* t, size_t n) override {
      return inner->getManufacturerString(t, n);
    }
    tarvix::platform::HidDevice* inner;
    int replyBytes;
  };
  tarvix::platform::HidBackend& inner_;
  int replyBytes_;
};

// The four-byte request a read is expected to put on the wire: id 0x09, address, register, count.
Bytes readRequest(uint8_t addr, uint8_t reg, uint8_t count) { return {0x09, addr, reg, count}; }

// The write report expected on the wire: id 0x0B, address, register and length, then the data,
// zero-padded to 36 bytes. The largest allowed write of 32 bytes fills it exactly, since 4 + 32 =
// 36.
Bytes writeReport(uint8_t addr, uint8_t reg, const Bytes& data) {
  Bytes r(36, 0);
  r[0] = 0x0B;
  r[1] = addr;
  r[2] = reg;
  r[3] = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), r.begin() + 4);
  return r;
}

// For each case the bridge must send exactly one request. It must also leave the byte just past
// the count untouched.
TEST_F(DeviceLink, ReadSendsOneRequestAndCopiesTheReplyFromOffsetZero) {
  auto c = bind();
  dev()->clearTraffic();
  struct Case {
    uint8_t addr, reg;
    int count;
  } cases[] = {{0x55, 0x00, 7}, {0x55, 0x02, 4}, {0x50, 0x00, 32}, {0x55, 0x08, 0}};
  for (const Case& k : cases) {
    dev()->clearTraffic();
    // 33 bytes, so that out[32] exists as the guard byte for the count of 32.
    uint8_t out[33];
    std::fill(std::begin(out), std::end(out), 0xEE);
    ASSERT_EQ(c->ReadI2cData(out, k.addr, k.reg, k.count), 1);
    EXPECT_EQ(sentReports(), (std::vector<Bytes>{readRequest(k.addr, k.reg, k.count)}));
    EXPECT_EQ(out[k.count], 0xEE) << "wrote past the count";
  }
  uint8_t fw[4];
  ASSERT_TRUE(c->ReadI2cData(fw, 0x55, 0x02, 4));
  // These bytes, read little-endian, give 0x0A1F0C18, the value GetFirmwareVer is expected to
  // report for the first device.
  EXPECT_EQ(Bytes(fw, fw + 4), (Bytes{0x18, 0x0C, 0x1F, 0x0A}));
  uint8_t edid[32];
  ASSERT_TRUE(c->ReadI2cData(edid, 0x50, 0x00, 32));
  // The first eight bytes of an EDID block are its fixed header, 00 FF FF FF FF FF FF 00.
  EXPECT_EQ(Bytes(edid, edid + 8), (Bytes{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
}

TEST_F(DeviceLink, WriteSends36ByteReportWithZeroPadding) {
  auto c = bind();
  dev()->clearTraffic();
  const uint8_t one = 0x01;
  ASSERT_EQ(c->WriteI2cData(&one, 1, 0x55, 0x07), 1);
  // A null pointer with length 0 still sends a full 36-byte report, with length byte 0.
  ASSERT_EQ(c->WriteI2cData(nullptr, 0, 0x55, 0x02), 1);  // an empty write clears a name
  Bytes full(32);
  for (int i = 0; i < 32; ++i) full[static_cast<size_t>(i)] = static_cast<uint8_t>(0xA0 + i);
  ASSERT_EQ(c->WriteI2cData(full.data(), 32, 0x50, 0x20), 1);
  EXPECT_EQ(sentReports(), (std::vector<Bytes>{writeReport(0x55, 0x07, {0x01}),
                                               writeReport(0x55, 0x02, {}),
                                               writeReport(0x50, 0x20, full)}));
  // The 0x01 written to 0x55/0x07 must read back as OSD state 1, which shows the write reached the
  // emulator.
  int osd = -1;
  ASSERT_TRUE(c->GetOsdState(&osd));
  EXPECT_EQ(osd, 1);
}

// Counts above 32, and negative counts, are rejected with 0 before any report is sent. buf is 64
// bytes, so even a send of 33 would stay inside it.
TEST_F(DeviceLink, OverlongCountsAreRefusedBeforeAnythingIsSent) {
  auto c = bind();
  dev()->clearTraffic();
  uint8_t buf[64] = {};
  EXPECT_EQ(c->ReadI2cData(buf, 0x55, 0x00, 33), 0);
  EXPECT_EQ(c->WriteI2cData(buf, 33, 0x55, 0x00), 0);
  EXPECT_EQ(c->ReadI2cData(buf, 0x55, 0x00, -1), 0);
  EXPECT_TRUE(sentReports().empty());
}

// Three reads and EnableOsd make four transactions. Each one opens the interface again and closes
// the previous handle, which gives 4 opens and 3 closes.
TEST_F(DeviceLink, EveryTransactionReopensTheHidInterface) {
  auto c = bind();
  dev()->clearTraffic();
  uint8_t b[7];
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c->ReadI2cData(b, 0x55, 0x00, 7));
  ASSERT_TRUE(c->EnableOsd());
  auto t = dev()->traffic();
  EXPECT_EQ(t.hidOpens, 4);
  EXPECT_EQ(t.hidCloses, 3);  // the last handle stays open until the next transaction
  ASSERT_NE(c->HidHandle(), nullptr);
  c->CloseDeviceHandles();
  c->CloseDeviceHandles();  // nothing left to close the second time
  EXPECT_EQ(dev()->traffic().hidCloses, 4);
  EXPECT_EQ(c->HidHandle(), nullptr);
}

// Both ways of losing the interface happen after a successful bind. At the end of each iteration
// the log observer, the faults and the plug state are restored, so the next case starts from a
// working device.
TEST_F(DeviceLink, GoneHidInterfaceFailsEveryCommandWithoutSendingAnything) {
  struct Case {
    const char* name;
    void (*breakIt)(tarvix::emu::Emulator&);
  } cases[] = {
      {"open fails", [](tarvix::emu::Emulator& e) {
         tarvix::emu::DeviceFaults f;
         f.hidOpenFails = true;
         e.setFaults(1, f);
       }},
      {"unplugged", [](tarvix::emu::Emulator& e) { e.unplug(1); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = bind();
    k.breakIt(emulator);
    dev()->clearTraffic();
    captureLines();
    uint8_t b[7] = {};
    // 3 is a guard value: a failed GetAudioInput must not overwrite it.
    int value = 3;
    EXPECT_EQ(c->ReadI2cData(b, 0x55, 0x00, 7), 0);
    EXPECT_EQ(c->WriteI2cData(b, 1, 0x55, 0x07), 0);
    EXPECT_EQ(c->GetAudioInput(&value), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(c->SetTransferMode(0), 0);
    uint32_t fw = 0;
    EXPECT_EQ(c->GetFirmwareVer(&fw), 0);
    char name[260] = "unchanged";
    EXPECT_EQ(c->GetHidProductString(name), 0);
    EXPECT_STREQ(name, "unchanged");
    EXPECT_TRUE(sentReports().empty());
    for (const auto& l : lines)
      EXPECT_EQ(l.find("I2cData"), std::string::npos) << "the bridge says nothing when it cannot open: " << l;
    tarvix::setLogObserver(nullptr);
    lines.clear();
    emulator.setFaults(1, {});
    emulator.plug(1);
  }
}

// Refusing report 0x09 fails the read's request, 0x0A fails its reply, and 0x0B fails the write.
// Each iteration replaces the faults set by the previous one.
TEST_F(DeviceLink, RefusedTransfersTraceWhichHalfFailed) {
  auto c = bind();
  struct Case {
    uint8_t refused;
    bool read;
    const char* trace;
  } cases[] = {
      {0x09, true, "ReadI2cData : hid_report_write fail ! "},
      {0x0A, true, "ReadI2cData : hid_report_read fail ! "},
      {0x0B, false, "WriteI2cData : hid_report_write fail ! "},
  };
  for (const Case& k : cases) {
    tarvix::emu::DeviceFaults f;
    f.refusedReports = {k.refused};
    emulator.setFaults(1, f);
    lines.clear();
    captureLines();
    uint8_t b[7] = {1, 2, 3, 4, 5, 6, 7};
    int r = k.read ? c->ReadI2cData(b, 0x55, 0x00, 7) : c->WriteI2cData(b, 1, 0x55, 0x07);
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(sawLine(k.trace)) << k.trace;
    // "Broken pipe" is the emulator's error text for a refused report, passed through from the
    // backend's lastError().
    EXPECT_TRUE(sawLine("HID transfer failed: Broken pipe")) << "and why, as the platform says it";
    EXPECT_EQ(b[0], 1) << "a failed read leaves the caller's buffer as it was";
  }
}

// A reply with fewer bytes than asked for is a failed read: the request's own bytes (0A 55
// 00 07 ...) are still in the buffer where the register data should be, and must never come
// back as register values, nor show as an EDID.
TEST_F(DeviceLink, ReplyShorterThanTheCountIsAFailedRead) {
  // A read succeeds only when the reply holds at least count bytes. For example, {4, 7} fails
  // because 4 < 7, while {36, 32} succeeds because extra bytes are ignored. {0, 0} succeeds
  // because nothing was asked for.
  struct Case {
    int replyBytes;
    int count;
    bool ok;
  } cases[] = {{4, 7, false}, {0, 1, false}, {31, 32, false}, {7, 7, true}, {36, 32, true},
               {0, 0, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.replyBytes) + " reply bytes for a count of " +
                 std::to_string(k.count));
    // The ShortReplies wrapper becomes the global backend, so bind() opens its handles through the
    // wrapper.
    ShortReplies shortReplies(emulator, k.replyBytes);
    tarvix::platform::setHidBackend(&shortReplies);
    auto c = bind();
    captureLines();
    uint8_t out[32];
    std::fill(std::begin(out), std::end(out), 0xEE);
    EXPECT_EQ(c->ReadI2cData(out, 0x55, 0x00, k.count), k.ok ? 1 : 0);
    if (!k.ok) {
      EXPECT_TRUE(sawLine("ReadI2cData : hid_report_read fail ! "));
      EXPECT_EQ(out[0], 0xEE) << "a failed read leaves the caller's buffer as it was";
    }
    // The connection must be released before the emulator is put back as the backend and before
    // shortReplies goes out of scope. Its handle was made by ShortReplies and can only be closed
    // through ShortReplies::close.
    c.reset();
    tarvix::platform::setHidBackend(&emulator);
  }

  // The EDID read for display: every chunk fails, and the display shows zeros, not requests.
  ShortReplies shortReplies(emulator, 4);
  tarvix::platform::setHidBackend(&shortReplies);
  auto c = bind();
  uint8_t block[256];
  std::fill(std::begin(block), std::end(block), 0xEE);
  // On failure readEdidForDisplay leaves all 256 bytes as zero, not as the 0xEE fill, and a null
  // block is also reported as failure.
  EXPECT_FALSE(tarvix::maint::readEdidForDisplay(c.get(), tarvix::kEdidHdmi, block));
  EXPECT_EQ(std::count(std::begin(block), std::end(block), 0), 256);
  EXPECT_FALSE(tarvix::maint::readEdidForDisplay(c.get(), tarvix::kEdidHdmi, nullptr));
  c.reset();
  tarvix::platform::setHidBackend(&emulator);
}

TEST_F(DeviceLink, TwoDevicesOfOneModelAreReachedByOrdinal) {
  tarvix::emu::DeviceIdentity second;
  // Changing only firmware byte 3 changes the top byte of the reported version: 0x0A1F0C18 becomes
  // 0x0B1F0C18.
  second.firmware[3] = 0x0B;
  second.product = "QX4100 USB";
  ASSERT_EQ(emulator.addDevice(second), 2);
  auto first = bind(0);
  auto other = bind(1);
  uint32_t v1 = 0, v2 = 0;
  ASSERT_TRUE(first->GetFirmwareVer(&v1));
  ASSERT_TRUE(other->GetFirmwareVer(&v2));
  EXPECT_EQ(v1, 0x0A1F0C18u);
  EXPECT_EQ(v2, 0x0B1F0C18u);
  // A fresh, unbound connection: ordinal 2 does not exist with only two devices, and product
  // 0x0152 is not attached.
  auto none = std::make_unique<MyUVCControl>();
  EXPECT_FALSE(none->FindHidInterface(0x2E4C, 0x0151, 2));
  EXPECT_FALSE(none->FindHidInterface(0x2E4C, 0x0152, 0));
}

TEST_F(DeviceLink, FindingTheInterfaceBindsItWithItsModelAndProductName) {
  auto c = bind();
  EXPECT_EQ(c->Transport().PathCount(), 1u);
  EXPECT_EQ(c->CurrentCapability(), 0x100151u);
  EXPECT_EQ(c->VendorId(), 0x2E4C);
  EXPECT_EQ(c->ProductId(), 0x0151);
  EXPECT_EQ(c->HidProductName(), "QX4100 USB");
  char text[260] = {};
  ASSERT_TRUE(c->GetHidManufacturerString(text));
  EXPECT_STREQ(text, "Tarvix Emulator");
  // Binding again replaces the interface: a connection has one.
  tarvix::emu::DeviceIdentity second;
  second.firmware[3] = 0x0B;
  ASSERT_EQ(emulator.addDevice(second), 2);
  // Binding ordinal 1 on an already bound connection replaces its single path, so the count stays
  // 1 and the second device answers.
  ASSERT_TRUE(c->FindHidInterface(0x2E4C, 0x0151, 1));
  EXPECT_EQ(c->Transport().PathCount(), 1u);
  uint32_t version = 0;
  ASSERT_TRUE(c->GetFirmwareVer(&version));
  EXPECT_EQ(version, 0x0B1F0C18u) << "the second card answers";
}

}  // namespace
