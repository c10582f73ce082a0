// Device access on the Cypress (boot-loader) path: the open against an emulated boot-loader
// device, and what goes on the wire, recorded by a backend that stands in for libusb.

#include <gtest/gtest.h>

#include "link/CCyDevice.h"
#include "support/EmulatorFixture.h"

using namespace tarvix::platform;
using Bytes = std::vector<uint8_t>;

namespace {

// A bus with one boot-loader device whose every transfer is recorded. Descriptor requests
// are answered like the emulated device does; other requests complete unless told otherwise.
class RecordingBus final : public UsbBackend {
 public:
  // One record per transfer that reaches the vendor branch of begin(). Descriptor and 0x81
  // requests are not recorded.
  struct Sent {
    uint8_t requestType, request;
    uint16_t value, index;
    size_t length;
  };
  std::vector<Sent> sent;
  std::vector<int> waits;  // time-outs passed to wait(), in order
  int aborts = 0;
  int completeAfterAborts = -1;  // vendor transfers stay pending until this many aborts
  size_t moveAtMost = SIZE_MAX;  // bytes a vendor transfer moves
  // Returned for configuration descriptor requests. A test edits byte 18 to make it malformed.
  Bytes config = {9, 2,    25, 0, 1, 1, 0, 0x80, 50, 9,    4,    0, 0,
                  1, 0xFF, 0,  0, 0, 7, 5, 0x81, 2,  0x00, 0x02, 0};

  std::vector<UsbDeviceAddress> listUnclaimed(uint16_t vendorId) override {
    // Only vendor 0x04B4 finds a device: one with product 0x00F3 named "1-5", values the open test
    // reads back.
    if (vendorId != 0x04B4) return {};
    return {UsbDeviceAddress{1, 5, 0x04B4, 0x00F3, "1-5"}};
  }
  std::unique_ptr<UsbDevice> open(const UsbDeviceAddress& a) override;
  std::string lastError() const override { return {}; }
};

class RecordedTransfer final : public UsbTransfer {
 public:
  RecordedTransfer(RecordingBus& bus, bool pending, UsbTransferStatus s, size_t n)
      : bus_(bus), pending_(pending), status_(s), length_(n) {}
  // Records every time-out. A pending transfer ends as Cancelled with 0 bytes once aborts reach
  // completeAfterAborts. With 1, the first wait (pending) returns false, and the wait after one
  // abort returns true.
  bool wait(int timeoutMs) override {
    bus_.waits.push_back(timeoutMs);
    if (pending_ && bus_.completeAfterAborts >= 0 && bus_.aborts >= bus_.completeAfterAborts) {
      pending_ = false;
      status_ = UsbTransferStatus::Cancelled;
      length_ = 0;
    }
    return !pending_;
  }
  UsbTransferStatus status() const override { return status_; }
  size_t actualLength() const override { return length_; }

 private:
  RecordingBus& bus_;
  bool pending_;
  UsbTransferStatus status_;
  size_t length_;
};

class RecordedDevice final : public UsbDevice {
 public:
  explicit RecordedDevice(RecordingBus& bus, UsbDeviceAddress a) : bus_(bus), address_(a) {}
  const UsbDeviceAddress& address() const override { return address_; }
  int speed() const override { return 3; }
  // Only counts the abort. Whether a pending transfer then ends is decided in wait().
  bool abort(uint8_t) override {
    ++bus_.aborts;
    return true;
  }
  // Standard descriptor requests (type 0x80, request 6) are answered by the descriptor type in the
  // high byte of value. Requests of type 0x81 stall, and every other request is recorded as a
  // vendor transfer.
  std::unique_ptr<UsbTransfer> begin(const UsbTransferRequest& r) override {
    Bytes reply;
    if (r.requestType == 0x80 && r.request == 6) {
      switch (r.value >> 8) {
        case 1:
          reply = {18, 1, 0, 2, 0, 0, 0, 64, 0xB4, 0x04, 0xF3, 0x00, 0, 0, 0, 0, 0, 1};
          break;
        case 2:
          reply = bus_.config;
          break;
        case 3:
          reply = {4, 3, 0x09, 0x04};
          break;
      }
      // Copies no more than was asked for, so a short request gets the descriptor's first bytes.
      const size_t n = std::min(reply.size(), r.length);
      std::copy(reply.begin(), reply.begin() + static_cast<long>(n), r.data);
      return std::make_unique<RecordedTransfer>(bus_, false, UsbTransferStatus::Completed, n);
    }
    if (r.requestType == 0x81) {
      return std::make_unique<RecordedTransfer>(bus_, false, UsbTransferStatus::Stalled, 0);
    }
    bus_.sent.push_back({r.requestType, r.request, r.value, r.index, r.length});
    // While completeAfterAborts is set, every vendor transfer starts pending, and only aborts can
    // end it.
    const bool pending = bus_.completeAfterAborts >= 0;
    return std::make_unique<RecordedTransfer>(bus_, pending, UsbTransferStatus::Completed,
                                              std::min(r.length, bus_.moveAtMost));
  }

 private:
  RecordingBus& bus_;
  UsbDeviceAddress address_;
};

std::unique_ptr<UsbDevice> RecordingBus::open(const UsbDeviceAddress& a) {
  return std::make_unique<RecordedDevice>(*this, a);
}

class CypressWire : public ::testing::Test {
 protected:
  // The bus is installed before each test. TearDown removes it and any log observer, even after a
  // failed assertion.
  void SetUp() override { setUsbBackend(&bus); }
  void TearDown() override {
    setUsbBackend(nullptr);
    tarvix::setLogObserver(nullptr);
  }
  RecordingBus bus;
};

TEST_F(CypressWire, VendorRequestsAreChunkedWithTheSameValueAndIndex) {
  CCyDevice device;
  ASSERT_TRUE(device.isOpen());
  struct Case {
    const char* name;
    uint32_t length;
    bool in;
    uint32_t address;
    std::vector<size_t> chunks;
    uint8_t requestType;
  } cases[] = {
      {"boot-loader probe", 1, true, 0, {1}, 0xC0},
      {"no data", 0, false, 0x12345678, {0}, 0x40},
      {"70000 bytes out", 70000, false, 0x00020010, {65535, 4465}, 0x40},
      {"exactly one chunk in", 65535, true, 0x00010000, {65535}, 0xC0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus.sent.clear();
    // At least 1 byte, so data() points at storage even for the zero-length case.
    Bytes buffer(std::max<uint32_t>(c.length, 1), 0x5A);
    ASSERT_TRUE(VendorRequestToAddress(&device, buffer.data(), 0xA0, c.address, c.length, c.in));
    ASSERT_EQ(bus.sent.size(), c.chunks.size());
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(bus.sent[i].requestType, c.requestType);
      EXPECT_EQ(bus.sent[i].request, 0xA0);
      // Every chunk carries the same value (low 16 bits of the address) and index (high 16 bits):
      // 0x00020010 gives value 0x0010 and index 0x0002. The address is not advanced between
      // chunks.
      EXPECT_EQ(bus.sent[i].value, c.address & 0xFFFF);
      EXPECT_EQ(bus.sent[i].index, c.address >> 16);
      // Chunks are at most 65535 bytes: 70000 is 65535 followed by 4465, and a zero-length request
      // is still one transfer.
      EXPECT_EQ(bus.sent[i].length, c.chunks[i]);
    }
  }
}

TEST_F(CypressWire, AChunkThatMovesNothingFailsInsteadOfRepeatingForever) {
  CCyDevice device;
  ASSERT_TRUE(device.isOpen());
  // Every vendor transfer completes with 0 bytes moved.
  bus.moveAtMost = 0;
  Bytes buffer(100);
  EXPECT_FALSE(VendorRequestToAddress(&device, buffer.data(), 0xA0, 0, 100, true));
  // One transfer that moves nothing ends the request. No second chunk is tried.
  EXPECT_EQ(bus.sent.size(), 1u);
}

TEST_F(CypressWire, AHungTransferIsAbortedTwiceThenAwaited) {
  CCyDevice device;
  ASSERT_TRUE(device.isOpen());
  struct Case {
    int completeAfterAborts;
    std::vector<int> waits;
    int aborts;
  } cases[] = {
      {1, {10000, 50}, 1},      // the first abort ends it
      {2, {10000, 50, -1}, 2},  // still there after 50 ms: abort again, wait without limit
  };
  for (const Case& c : cases) {
    bus.waits.clear();
    bus.aborts = 0;
    bus.completeAfterAborts = c.completeAfterAborts;
    uint8_t b = 0;
    // Setting completeAfterAborts makes the transfer pending, so the first 10000 ms wait times
    // out. Both cases end Cancelled, so the request fails.
    EXPECT_FALSE(VendorRequestToAddress(&device, &b, 0xA0, 0, 1, true));
    EXPECT_EQ(bus.waits, c.waits);
    EXPECT_EQ(bus.aborts, c.aborts);
  }
}

TEST_F(CypressWire, OpenBuildsTheTreeAndRefusesMalformedDescriptors) {
  // Built without opening, so Open can be called directly.
  CCyDevice device(nullptr, kCyDriverGuid, false);
  EXPECT_FALSE(device.isOpen());
  EXPECT_FALSE(device.Open(1)) << "only device 0 exists";
  ASSERT_TRUE(device.Open(0));
  EXPECT_EQ(device.deviceNumber, 0);
  EXPECT_EQ(device.vendorId, 0x04B4);
  ASSERT_NE(device.controlEndPoint, nullptr);
  EXPECT_EQ(device.controlEndPoint->descriptorLength, 7);
  EXPECT_EQ(device.controlEndPoint->descriptorType, 5);
  // The control endpoint is built from the device descriptor and not read from the configuration.
  EXPECT_EQ(device.controlEndPoint->maxPacketSize, 64) << "from the device descriptor";
  EXPECT_EQ(device.productId, 0x00F3);
  EXPECT_EQ(device.languageId, 0x0409);
  ASSERT_EQ(device.endpoints.size(), 2u);
  // The control endpoint is listed first, then the configuration's 0x81 bulk endpoint with
  // 512-byte packets.
  EXPECT_EQ(device.endpoints[0], device.controlEndPoint);
  EXPECT_EQ(device.endpoints[1]->endpointAddress, 0x81);
  EXPECT_EQ(device.endpoints[1]->maxPacketSize, 512);
  EXPECT_EQ(device.deviceName, "1-5");

  std::vector<std::string> lines;
  tarvix::setLogObserver([&](tarvix::LogKind, std::string_view l) { lines.emplace_back(l); });
  bus.config[18] = 40;  // an endpoint descriptor longer than the set
  // The failed Open also leaves the device closed, though it was open before, and logs exactly one
  // line.
  EXPECT_FALSE(device.Open(0));
  tarvix::setLogObserver(nullptr);
  EXPECT_FALSE(device.isOpen());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Please correct firmware descriptor table"), std::string::npos);
}

// Runs against the emulator instead of RecordingBus.
class CypressEmulated : public tarvix::test::EmulatorTest {};

TEST_F(CypressEmulated, TheBootLoaderAnswersItsVendorRequest) {
  // A default-constructed CCyDevice opens the first device it finds, and here there is none.
  CCyDevice none;
  EXPECT_FALSE(none.isOpen()) << "no device is in its boot loader yet";

  ASSERT_TRUE(emulator.setBootLoader(1, true));
  CCyDevice device;
  ASSERT_TRUE(device.isOpen());
  EXPECT_EQ(device.vendorId, 0x04B4);
  EXPECT_EQ(device.manufacturer, L"Tarvix Emulator");
  ASSERT_NE(device.controlEndPoint, nullptr);

  Bytes out(1000);
  // A position-dependent pattern, so any byte moved or lost shows in the comparison.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(VendorRequestToAddress(&device, out.data(), 0xA0, 0x4000, 1000, false));
  Bytes back(1000);
  ASSERT_TRUE(VendorRequestToAddress(&device, back.data(), 0xA0, 0x4000, 1000, true));
  EXPECT_EQ(back, out);

  emulator.setBootLoader(1, false);  // the device boots and leaves the boot loader's bus
  uint8_t b = 0;
  // The handle opened earlier no longer reaches a device, so the request fails.
  EXPECT_FALSE(VendorRequestToAddress(&device, &b, 0xA0, 0, 1, true));
}

}  // namespace
