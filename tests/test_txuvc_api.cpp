// The flat device API: open and close through discovery, the two result conventions, and the
// guards that keep a refused call away from the device.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "control/TxuvcApi.h"
#include "maintenance/EdidTools.h"
#include "maintenance/FirmwareDownload.h"
#include "maintenance/FlashPlan.h"
#include "link/ProtocolWait.h"
#include "support/EmulatorFixture.h"
#include "support/TempDir.h"

namespace {

using tarvix::test::EmulatorTest;

// The tests rely on the emulator having one card, number 1, when they start. Each test closes
// every connection it opens, so the traffic a test inspects comes only from its own calls.
class TxuvcApi : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    // Replacing the wait with a no-op makes protocol pauses cost nothing. TearDown clears it again
    // before the base fixture tears down, so later tests do not inherit the no-op.
    tarvix::link::setProtocolWait([](int) {});  // the emulated card settles at once
  }
  void TearDown() override {
    tarvix::link::setProtocolWait(nullptr);
    EmulatorTest::TearDown();
  }

  // Instance identifiers of the attached devices, in discovery order.
  std::vector<std::string> discover() {
    std::vector<std::string> ids;
    // Enumeration returns 0 while it yields another device and points info at it. The loop stops
    // at the first non-zero return, so an empty bus gives an empty list.
    DeviceInfo* info = nullptr;
    while (TXUVC_ENUM_AVAILABLE_DEVICE_INFO(&info) == 0) ids.emplace_back(info->instanceId);
    return ids;
  }

  // Only hidReady of the optional outputs is asked for. The caller checks *result itself, because
  // a failed open can still return a live connection.
  MyUVCControl* open(const std::string& id, int* result, int* hidReady = nullptr) {
    MyUVCControl* c = nullptr;
    *result = TXUVC_OPEN_DEVICE_EX(PreviewWindow{}, id.c_str(), hidReady, &c, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr);
    return c;
  }
};

TEST_F(TxuvcApi, OpenThroughDiscoveryAndClose) {
  auto ids = discover();
  ASSERT_EQ(ids.size(), 1u);
  MyUVCControl* c = nullptr;
  int hidReady = -1;
  int32_t vid = 0, pid = 0;
  // Opening and closing report success as 0, but GetFirmwareVer below reports it as 1. These are
  // the two result conventions the API mixes.
  ASSERT_EQ(TXUVC_OPEN_DEVICE_EX(PreviewWindow{}, ids[0].c_str(), &hidReady, &c, nullptr, nullptr,
                                 nullptr, nullptr, &vid, &pid),
            0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(hidReady, 1);
  EXPECT_EQ(vid, 0x2E4C);
  EXPECT_EQ(pid, 0x0151);
  EXPECT_TRUE(c->IsOpen());
  uint32_t fw = 0;
  EXPECT_EQ(c->GetFirmwareVer(&fw), 1);
  EXPECT_EQ(fw, 0x0A1F0C18u);
  EXPECT_EQ(TXUVC_CLOSE_DEVICE(c), 0);
}

// Each identifier is malformed or names a card whose HID interface is hidden. The open returns 4,
// yet the connection it hands back is open and must still go through TXUVC_CLOSE_DEVICE.
TEST_F(TxuvcApi, FailedOpensStillHandOutAConnectionToClose) {
  auto id = discover().at(0);
  std::string lower = id;
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  struct Case {
    const char* what;
    std::string id;
    bool hideHid;
  } cases[] = {
      {"no PID marker", "USB\\VID_2E4C\\1-1", false},
      {"markers in lower case", lower, false},
      {"no HID interface at the ordinal", id, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    tarvix::emu::DeviceFaults f;
    f.hiddenFromHid = k.hideHid;
    // Faults are set anew for every case, so a case runs with only its own hideHid and never one
    // left over from an earlier case.
    emulator.setFaults(1, f);
    int result = -1;
    MyUVCControl* c = open(k.id, &result);
    EXPECT_EQ(result, 4);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->IsOpen());
    EXPECT_EQ(TXUVC_CLOSE_DEVICE(c), 0);
  }
}

// Close returns 1 both for null and for a default-constructed connection that was never opened.
TEST_F(TxuvcApi, CloseRefusesWhatIsNotAnOpenConnection) {
  EXPECT_EQ(TXUVC_CLOSE_DEVICE(nullptr), 1);
  MyUVCControl notOpen;
  EXPECT_EQ(TXUVC_CLOSE_DEVICE(&notOpen), 1);
}

// A write reports success as 0 and a read reports it as 1. At 33 bytes, or with a null buffer, the
// write returns 1 and the read returns 0. The unchanged report count shows that nothing reached
// the device.
TEST_F(TxuvcApi, RawRegisterAccessStopsAt32Bytes) {
  int result = -1;
  MyUVCControl* c = open(discover().at(0), &result);
  ASSERT_EQ(result, 0);
  uint8_t buf[40] = {};
  dev()->clearTraffic();
  EXPECT_EQ(TXUVC_WRITE_I2C_DATA(c, buf, 32, 0x50, 0x00), 0);
  EXPECT_EQ(TXUVC_READ_I2C_DATA(c, 0x50, 0x00, 32, buf), 1);
  const size_t sentBefore = sentReports().size();
  EXPECT_EQ(TXUVC_WRITE_I2C_DATA(c, buf, 33, 0x50, 0x00), 1);
  EXPECT_EQ(TXUVC_WRITE_I2C_DATA(c, nullptr, 1, 0x50, 0x00), 1);
  EXPECT_EQ(TXUVC_READ_I2C_DATA(c, 0x50, 0x00, 33, buf), 0);
  EXPECT_EQ(sentReports().size(), sentBefore);
  EXPECT_EQ(TXUVC_CLOSE_DEVICE(c), 0);
}

// Three unusable connections are tried: null, never opened, and opened then flagged closed. Each
// guarded call returns its failure value, which is 0 for the setters, getters and I2C read but 1
// for OSD and I2C write. The getter leaves its output untouched (value stays 7), and not one
// report is sent.
TEST_F(TxuvcApi, GuardsRefuseWithoutAnOpenConnection) {
  MyUVCControl closed;  // open state 0
  int result = -1;
  MyUVCControl* bound = open(discover().at(0), &result);
  ASSERT_EQ(result, 0);
  bound->SetOpen(false);
  dev()->clearTraffic();
  for (MyUVCControl* c : {static_cast<MyUVCControl*>(nullptr), &closed, bound}) {
    int value = 7;
    uint8_t b[4] = {};
    EXPECT_EQ(TXUVC_SET_AUDIO_INPUT(c, 1), 0);
    EXPECT_EQ(TXUVC_GET_AUDIO_INPUT(c, &value), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(TXUVC_SET_TRANSFER_MODE(c, 0), 0);
    EXPECT_EQ(TXUVC_SET_VIDEO_INPUT(c, TXUVC_VIDEO_INPUT_SECOND), 0);
    EXPECT_EQ(TXUVC_READ_I2C_DATA(c, 0x55, 0, 4, b), 0);
    EXPECT_EQ(TXUVC_SET_SERIAL_NUMBER(c, "A1B2C3D4"), 0);
    EXPECT_EQ(TXUVC_ENABLE_OSD(c), 1);
    EXPECT_EQ(TXUVC_DISABLE_OSD(c), 1);
    EXPECT_EQ(TXUVC_WRITE_I2C_DATA(c, b, 1, 0x55, 0x07), 1);
    TXUVC_SAVE_SETTING(c);
  }
  EXPECT_TRUE(sentReports().empty());
  // The connection is flagged open again first, because close refuses one that is not open.
  bound->SetOpen(true);
  EXPECT_EQ(TXUVC_CLOSE_DEVICE(bound), 0);
}

TEST_F(TxuvcApi, OsdStateWithoutConnectionIsZeroAndToggleFlipsIt) {
  captureLines();
  int state = 5;
  // With no connection the state is still written, as 0, while the call returns 0. With a
  // connection the same call returns 1.
  EXPECT_EQ(TXUVC_GET_OSD(nullptr, &state), 0);
  EXPECT_EQ(state, 0);
  EXPECT_TRUE(sawLine("TXUVC_GET_OSD   GetOsdState = 0"));

  int result = -1;
  MyUVCControl* c = open(discover().at(0), &result);
  ASSERT_EQ(result, 0);
  // The OSD starts off, so successive toggles read back 1, 0, 1.
  for (int expected : {1, 0, 1}) {
    EXPECT_EQ(TXUVC_TOGGLE_OSD(c), 0);
    EXPECT_EQ(TXUVC_GET_OSD(c, &state), 1);
    EXPECT_EQ(state, expected);
  }
  // The OSD switch of a connection whose HID interface has gone fails as a status operation.
  tarvix::emu::DeviceFaults f;
  f.hidOpenFails = true;
  emulator.setFaults(1, f);
  EXPECT_EQ(TXUVC_ENABLE_OSD(c), 1);
  // Faults are cleared before closing so the close meets a working interface.
  emulator.setFaults(1, {});
  EXPECT_EQ(TXUVC_CLOSE_DEVICE(c), 0);
}

TEST_F(TxuvcApi, SecondDeviceOfAModelOpensItsOwnHidInterface) {
  tarvix::emu::DeviceIdentity second;
  // Device 2 differs only in this firmware byte. It shows up as the top byte of the firmware word
  // (0x0B), which proves the connection read the second card.
  second.firmware[3] = 0x0B;
  ASSERT_EQ(emulator.addDevice(second), 2);
  auto ids = discover();
  ASSERT_EQ(ids.size(), 2u);
  int result = -1;
  MyUVCControl* c = open(ids[1], &result);
  ASSERT_EQ(result, 0);
  uint32_t fw = 0;
  ASSERT_TRUE(c->GetFirmwareVer(&fw));
  EXPECT_EQ(fw >> 24, 0x0Bu);
  dev(2)->clearTraffic();
  EXPECT_EQ(TXUVC_SET_AUDIO_INPUT(c, TXUVC_LINE_IN_ONLY), 1);
  EXPECT_FALSE(sentReports(2).empty());
  EXPECT_EQ(TXUVC_CLOSE_DEVICE(c), 0);
}

// Two cards of one model that report the same serial string are two devices: everything sent
// to the second one's connection (settings, an EDID, a firmware image) reaches the second
// card's registers, EDID memory and flash, and the first card keeps what it had.
TEST_F(TxuvcApi, TwoCardsWithOneSerialKeepTheirCommandsApart) {
  tarvix::emu::DeviceIdentity same;
  same.usbSerial = "A1B2C3D4";
  ASSERT_TRUE(emulator.setIdentity(1, same));
  ASSERT_EQ(emulator.addDevice(same), 2);
  // A zero reset delay lets the download's closing reset finish at once.
  for (int n : {1, 2}) dev(n)->setResetDelay(std::chrono::milliseconds(0));
  tarvix::link::setProtocolWait([](int) {});

  auto ids = discover();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  // Device 1 is snapshotted before any command, so the final comparisons catch any change to its
  // registers, EDID or flash.
  const auto registers1 = dev(1)->controller();
  const auto edid1 = dev(1)->edid(0x50);
  const std::vector<uint8_t> flash1 = dev(1)->readFlash(0, 4096);

  int result = -1;
  MyUVCControl* c = open(ids[1], &result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(TXUVC_SET_AUDIO_INPUT(c, TXUVC_MIC_IN_ONLY), 1);
  EXPECT_EQ(TXUVC_ENABLE_OSD(c), 0);
  EXPECT_EQ(TXUVC_SET_VIDEO_CAPTURE_FILTER_NAME(c, "Second Card"), 1);
  // Read before the download, whose closing reset reloads the name registers from flash.
  const auto registers2 = dev(2)->controller();

  std::array<uint8_t, 256> edid{};
  // XOR with 0x5A gives a pattern unlike the card's own EDID; byte 0x21, for example, becomes
  // 0x7B.
  for (size_t i = 0; i < edid.size(); ++i) edid[i] = static_cast<uint8_t>(i ^ 0x5A);
  EXPECT_EQ(TXUVC_UPDATE_EDID_DATA(c, edid.data(), tarvix::kEdidHdmi), 1);

  tarvix::test::TempDir temp("tarvix-api");
  std::vector<uint8_t> image(4096, 0x3C);
  image[0] = 0x43;
  image[1] = 0x59;
  const std::string path = temp.file("update.img", image);
  // The download uses the raw HID handle, so the interface is reopened first, and success is 1.
  ASSERT_EQ(c->ReopenHidInterface(), 1);
  EXPECT_TRUE(downloadFileToHidDevice(tarvix::maint::kImgStartAddress, c->HidHandle(), image,
                                      path, false, nullptr, nullptr));
  EXPECT_EQ(TXUVC_CLOSE_DEVICE(c), 0);
  tarvix::link::setProtocolWait(nullptr);

  // These register checks use the snapshot taken before the download's reset.
  EXPECT_EQ(registers2.audioInput, TXUVC_MIC_IN_ONLY);
  EXPECT_EQ(registers2.osd, 1);
  EXPECT_EQ(registers2.videoName, "Second Card");
  EXPECT_EQ(dev(2)->edid(0x50)->at(0x21), edid[0x21]);
  EXPECT_EQ(dev(2)->readFlash(0, image.size()), image);

  EXPECT_EQ(dev(1)->controller(), registers1);
  EXPECT_EQ(dev(1)->edid(0x50), edid1);
  EXPECT_EQ(dev(1)->readFlash(0, 4096), flash1);
}

}  // namespace
