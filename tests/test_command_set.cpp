// The controller's command set against the emulated device: decoding of the status and
// firmware records, the guards that keep bad input away from the device, and the reset
// that follows a transfer-mode change.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "control/TxuvcApi.h"
#include "support/EmulatorFixture.h"

namespace {

using tarvix::emu::SignalState;
using tarvix::test::EmulatorTest;
using Bytes = std::vector<uint8_t>;

class CommandSet : public EmulatorTest {};

// For each case the signal is set on emulated device 1, the raw 7-byte record is read directly and
// compared, and only then is the same record decoded by GetVideoFormatPollingRead. A mismatch can
// therefore be placed either in the emulator's encoding or in the controller's decoding.
TEST_F(CommandSet, StatusRecordDecodes) {
  // One row per signal: the state given to the emulator, the record bytes it must produce, the
  // fields they must decode to, and the trace line the poll must log.
  struct Case {
    const char* name;
    SignalState signal;
    Bytes raw;
    VideoStatus expected;
    const char* trace;
  };
  // Only the three flags are set. Size, rate and lock stay at SignalState's defaults, which the
  // expected row shows as 1920x1080 at 60, locked.
  SignalState interlaced;
  interlaced.interlaced = interlaced.fractional = interlaced.hdcp = true;
  // The opposite of the first case: unlocked, on the second input, progressive, without HDCP. The
  // expected row has every flag at 0 except isochronous, and firstInputActive is 0 because
  // secondInput is true.
  SignalState secondInputNoSignal;
  secondInputNoSignal.width = 720;
  secondInputNoSignal.height = 576;
  secondInputNoSignal.frameRate = 50;
  secondInputNoSignal.locked = false;
  secondInputNoSignal.secondInput = true;
  // Expected fields follow the order of the std::tie below: width, height, frameRate, interlaced,
  // fractionalRate, signalLocked, hdcp, firstInputActive, isochronous. The trace writes 'i' or 'p'
  // after the size and the whole rate (60, not 59.94).
  const Case cases[] = {
      {"1080i59.94 HDCP", interlaced, {0x01, 0x80, 0x07, 0x38, 0x04, 0x3C, 0x1F},
       {1920, 1080, 60, 1, 1, 1, 1, 1, 1},
       "GetVideoFormatPollingRead___Input Format : 1920x1080i 60, SignalLocked : 1, IsHDCP : 1 "},
      {"flags all clear", secondInputNoSignal, {0x01, 0xD0, 0x02, 0x40, 0x02, 0x32, 0x00},
       {720, 576, 50, 0, 0, 0, 0, 0, 1},
       "GetVideoFormatPollingRead___Input Format : 720x576p 50, SignalLocked : 0, IsHDCP : 0 "},
  };
  auto c = bind();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    emulator.setSignal(1, k.signal);
    uint8_t raw[7];
    // Reads the same 7 bytes the poll decodes, at 0x55 register 0x00, so the test sees the record
    // itself and not only its decoded form.
    ASSERT_TRUE(c->ReadI2cData(raw, 0x55, 0x00, 7));
    EXPECT_EQ(Bytes(raw, raw + 7), k.raw);
    // Recording starts after the raw read, so only the poll's own lines are searched.
    captureLines();
    VideoStatus s;
    ASSERT_EQ(c->GetVideoFormatPollingRead(&s), 1);
    const VideoStatus& e = k.expected;
    // Tying all nine fields into one comparison makes a failure print both whole rows.
    EXPECT_EQ(std::tie(s.width, s.height, s.frameRate, s.interlaced, s.fractionalRate,
                       s.signalLocked, s.hdcp, s.firstInputActive, s.isochronous),
              std::tie(e.width, e.height, e.frameRate, e.interlaced, e.fractionalRate,
                       e.signalLocked, e.hdcp, e.firstInputActive, e.isochronous));
    EXPECT_TRUE(sawLine(k.trace));
    // The observer is removed and the lines dropped so that the next case's sawLine cannot match
    // this case's trace.
    tarvix::setLogObserver(nullptr);
    lines.clear();
  }
}

TEST_F(CommandSet, FailedPollLeavesTheOutputsUntouched) {
  auto c = bind();
  tarvix::emu::DeviceFaults f;
  // Device 1 refuses reports with ID 0x0A, which is enough to make the poll fail.
  f.refusedReports = {0x0A};
  emulator.setFaults(1, f);
  VideoStatus s;
  // A sentinel no decode would produce, so any write to the output during the failed poll shows.
  s.width = 1234;
  EXPECT_EQ(c->GetVideoFormatPollingRead(&s), 0);
  EXPECT_EQ(s.width, 1234);
  int iso = 7;
  // GetTransferMode's return is not checked. Only the untouched preset 7 is asserted.
  c->GetTransferMode(&iso);
  EXPECT_EQ(iso, 7);
}

TEST_F(CommandSet, ExtendedStatusOfTheAlternateModel) {
  tarvix::emu::DeviceIdentity alt;
  alt.vendorId = 0x9FCD;
  alt.productId = 0xCE43;
  // addDevice returns the new device's number, which is 2 after the fixture's device 1.
  ASSERT_EQ(emulator.addDevice(alt), 2);
  SignalState s;
  s.width = 3840;
  s.height = 2160;
  s.frameRate = 30;
  s.fractional = true;
  emulator.setSignal(2, s);
  // Binding by this vendor and product ID reaches device 2 rather than device 1.
  auto c = bind(0, 0x9FCD, 0xCE43);
  EXPECT_TRUE(c->HasTwoHdmiInputs());
  VideoStatus v;
  ASSERT_EQ(c->GetVideoStatusExtended(&v), 1);
  // signalLocked is 1 although the test never sets it, because it comes from SignalState's
  // default. interlaced and hdcp stay 0.
  EXPECT_EQ(std::tie(v.width, v.height, v.frameRate, v.interlaced, v.fractionalRate,
                     v.signalLocked, v.hdcp),
            std::make_tuple(3840, 2160, 30, 0, 1, 1, 0));
}

TEST_F(CommandSet, FirmwareVersionCombinesLittleEndianAndNeedsAnIdentity) {
  auto c = bind();
  captureLines();
  uint32_t v = 0;
  // The four bytes logged below combine with the first byte lowest: 18 0c 1f 0a gives 0x0A1F0C18.
  ASSERT_EQ(c->GetFirmwareVer(&v), 1);
  EXPECT_EQ(v, 0x0A1F0C18u);
  EXPECT_TRUE(sawLine("GetFirmwareVer data => 18 0c 1f 0a"));
  // A connection that was never bound to a device has no identity to ask for.
  MyUVCControl unbound;
  // Marked open so that only the missing identity can stop the call.
  unbound.SetOpen(true);
  // Traffic is cleared so sentReports holds only what the unbound call might send.
  dev()->clearTraffic();
  v = 0;
  EXPECT_EQ(unbound.GetFirmwareVer(&v), 0);
  EXPECT_EQ(v, 0u);
  EXPECT_TRUE(sentReports().empty());
}

TEST_F(CommandSet, ReadsOutsideTheDefinedValuesKeepTheCallersValue) {
  auto c = bind();
  struct Case {
    uint8_t reg;
    uint8_t answer;
    // Answers 0 and 4 for 0x08 and 1 for 0x07 are taken. Answers 7 for 0x08 and 2 for 0x07 leave
    // the caller's 9.
    int expected;  // what the caller's preset value (9) becomes
  } cases[] = {{0x08, 0x07, 9}, {0x08, 0x04, 4}, {0x08, 0x00, 0}, {0x07, 0x02, 9}, {0x07, 0x01, 1}};
  for (const Case& k : cases) {
    tarvix::emu::DeviceFaults f;
    // A fresh DeviceFaults each case replaces the previous override, so device 1 answers exactly
    // this byte when reg is read.
    f.registerValues[k.reg] = k.answer;
    emulator.setFaults(1, f);
    int value = 9;
    int ok = k.reg == 0x08 ? c->GetAudioInput(&value) : c->GetOsdState(&value);
    // The read reports success even when it discards the answer, so only the unchanged value tells
    // the caller.
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(value, k.expected) << "register " << int(k.reg) << " answering " << int(k.answer);
  }
}

TEST_F(CommandSet, SettingsReachTheirRegisters) {
  auto c = bind();
  dev()->clearTraffic();
  // Each setter should produce one report, whose first five bytes are compared in order below.
  ASSERT_TRUE(c->SetAudioInput(TXUVC_I2S_MIC_IN_MIX));
  ASSERT_TRUE(c->SetVideoInput(TXUVC_VIDEO_INPUT_SECOND));
  ASSERT_TRUE(c->EnableOsd());
  ASSERT_TRUE(c->DisableOsd());
  c->SaveSetting();
  // The refusal is checked twice: by the 0 return and by the absence of a sixth report in heads.
  EXPECT_EQ(c->SetAudioInput(5), 0) << "a value the register does not define is not sent";
  std::vector<Bytes> heads;
  // Only the first five bytes are compared: report ID 0x0B, 0x55, register, count 1, value. The
  // rest of each report is not checked.
  for (const Bytes& r : sentReports()) heads.push_back(Bytes(r.begin(), r.begin() + 5));
  EXPECT_EQ(heads, (std::vector<Bytes>{{0x0B, 0x55, 0x08, 1, 0x04},
                                       {0x0B, 0x55, 0x09, 1, 0x03},
                                       {0x0B, 0x55, 0x07, 1, 0x01},
                                       {0x0B, 0x55, 0x07, 1, 0x00},
                                       {0x0B, 0x55, 0x0F, 1, 0x01}}));
  int audio = -1;
  // Reading back 4 shows the device kept the mixed-in value, not the refused 5.
  ASSERT_TRUE(c->GetAudioInput(&audio));
  EXPECT_EQ(audio, 4);
}

// The same two inputs map to different register values per model (0x02/0x03 on device 1, 0x10/0x11
// on device 2), and each model logs its own failure wording.
TEST_F(CommandSet, VideoInputValuesAndFailureLinesByModel) {
  tarvix::emu::DeviceIdentity alt;
  alt.vendorId = 0x9FCD;
  alt.productId = 0x0C12;
  ASSERT_EQ(emulator.addDevice(alt), 2);
  struct Case {
    int device, vid, pid, input;
    uint8_t value;
    const char* failure;
  } cases[] = {
      {1, 0x2E4C, 0x0151, TXUVC_VIDEO_INPUT_FIRST, 0x02, "SetVideoInput FAIL : HDMI"},
      {1, 0x2E4C, 0x0151, TXUVC_VIDEO_INPUT_SECOND, 0x03, "SetVideoInput FAIL => DisplayPort"},
      {2, 0x9FCD, 0x0C12, TXUVC_VIDEO_INPUT_FIRST, 0x10, "SetVideoInput FAIL => HDMI 1"},
      {2, 0x9FCD, 0x0C12, TXUVC_VIDEO_INPUT_SECOND, 0x11, "SetVideoInput FAIL => HDMI 2"},
  };
  for (const Case& k : cases) {
    auto c = bind(0, k.vid, k.pid);
    // Clears the refusal left on this device by the previous case before the successful write.
    emulator.setFaults(k.device, {});
    dev(k.device)->clearTraffic();
    ASSERT_TRUE(c->SetVideoInput(k.input));
    ASSERT_EQ(sentReports(k.device).size(), 1u);
    // Byte 4 is the value byte, as in the report heads of SettingsReachTheirRegisters.
    EXPECT_EQ(sentReports(k.device)[0][4], k.value);
    tarvix::emu::DeviceFaults f;
    // Refusing 0x0B, the ID of write reports, makes the second SetVideoInput fail and log its
    // line.
    f.refusedReports = {0x0B};
    emulator.setFaults(k.device, f);
    // Cleared before capturing so sawLine sees only this case's failure line.
    lines.clear();
    captureLines();
    EXPECT_EQ(c->SetVideoInput(k.input), 0);
    EXPECT_TRUE(sawLine(k.failure)) << k.failure;
    tarvix::setLogObserver(nullptr);
  }
}

// Names of up to 30 bytes pass and 31 do not, and an empty name clears. A serial must be exactly 8
// ASCII letters or digits. Every refusal must happen before any report is sent.
TEST_F(CommandSet, NameAndSerialGuardsRefuseBeforeAnyTransfer) {
  struct Case {
    const char* what;
    // A plain function pointer, so each case is a captureless lambda.
    int (*call)(MyUVCControl&);
    bool accepted;
    Bytes head;  // expected report bytes 2..3 (register, count) when accepted
  } cases[] = {
      {"30-byte name", [](MyUVCControl& c) {
         // The temporary string lives until the end of the full expression, so c_str() stays valid
         // for the whole call.
         return c.SetVideoCaptureFilterName(std::string(30, 'N').c_str()); }, true, {0x02, 30}},
      {"31-byte name", [](MyUVCControl& c) {
         return c.SetVideoCaptureFilterName(std::string(31, 'N').c_str()); }, false, {}},
      {"31-byte audio name", [](MyUVCControl& c) {
         return c.SetAudioCaptureFilterName(std::string(31, 'N').c_str()); }, false, {}},
      {"empty name clears", [](MyUVCControl& c) { return c.SetVideoCaptureFilterName(""); },
       true, {0x02, 0}},
      {"clear audio name", [](MyUVCControl& c) { return c.ClearAudioCaptureFilterName(); },
       true, {0x03, 0}},
      {"serial A1B2C3D4", [](MyUVCControl& c) { return c.SetSerialNumber("A1B2C3D4"); }, true,
       {0x05, 8}},
      {"serial of 7", [](MyUVCControl& c) { return c.SetSerialNumber("A1B2C3D"); }, false, {}},
      {"serial of 9", [](MyUVCControl& c) { return c.SetSerialNumber("A1B2C3D45"); }, false, {}},
      {"serial with hyphen", [](MyUVCControl& c) { return c.SetSerialNumber("A1B2-3D4"); },
       false, {}},
      {"serial with a non-ASCII letter", [](MyUVCControl& c) {
         // The literal is split so that the 4 is not read as part of the \xA9 escape. It is 8
         // bytes long, so only the character check can refuse it.
         return c.SetSerialNumber("A1B2C\xC3\xA9" "4"); }, false, {}},
      {"null serial", [](MyUVCControl& c) { return c.SetSerialNumber(nullptr); }, false, {}},
      {"clear serial", [](MyUVCControl& c) { return c.ClearSerialNumber(); }, true, {0x05, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = bind();
    ASSERT_TRUE(c->ReopenHidInterface());  // the guard wants a handle already held
    dev()->clearTraffic();
    // 1 for an accepted call, 0 for a refused one.
    EXPECT_EQ(k.call(*c), k.accepted ? 1 : 0);
    auto sent = sentReports();
    if (!k.accepted) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    // Bytes 2 and 3 carry the register (0x02 video name, 0x03 audio name, 0x05 serial) and the
    // byte count. The count is 30 for the longest name and 0 for a clear.
    EXPECT_EQ(Bytes(sent[0].begin() + 2, sent[0].begin() + 4), k.head);
  }
}

TEST_F(CommandSet, FlashCommandsWantAnIdentityAndAHeldHandle) {
  auto c = bind();
  dev()->clearTraffic();
  // No ReopenHidInterface was called, so this connection holds no handle and the serial is refused
  // although it is valid.
  EXPECT_EQ(c->SetSerialNumber("A1B2C3D4"), 0) << "no handle held yet";
  MyUVCControl unbound;
  unbound.SetOpen(true);
  EXPECT_EQ(unbound.ClearVideoCaptureFilterName(), 0) << "no identity";
  // Neither refusal reaches device 1.
  EXPECT_TRUE(sentReports().empty());
}

TEST_F(CommandSet, TransferModeChangeResetsTheDeviceOnlyWhenTheWriteWasTaken) {
  auto c = bind();
  // The emulated reset takes 50 ms, so the new mode cannot be read at once and the loop below must
  // wait.
  dev()->setResetDelay(std::chrono::milliseconds(50));
  tarvix::emu::DeviceFaults f;
  f.refusedReports = {0x0B};
  emulator.setFaults(1, f);
  dev()->clearTraffic();
  EXPECT_EQ(c->SetTransferMode(0), 0);
  // Every report sent is checked, so no reset (ID 0x12) may follow a write the device refused.
  for (const Bytes& r : sentReports()) EXPECT_NE(r[0], 0x12) << "reset sent after a failed write";

  emulator.setFaults(1, {});
  dev()->clearTraffic();
  ASSERT_EQ(c->SetTransferMode(0), 1);
  auto sent = sentReports();
  // Exactly the mode write, then the reset.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], (Bytes{0x12, 0x00}));
  // The device drops off the bus and comes back in the new mode.
  int iso = -1;
  // Up to 100 polls 20 ms apart, about 2 s. While the device is away, GetTransferMode leaves iso
  // at -1, as a failed read keeps the caller's value.
  for (int i = 0; i < 100 && iso != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c->GetTransferMode(&iso);
  }
  EXPECT_EQ(iso, 0);
}

// Only 0 (bulk) and 1 (isochronous) are modes: any other value is refused before anything
// is sent, and above all the device is not reset under a running preview.
TEST_F(CommandSet, TransferModeOutsideZeroAndOneIsRefusedAndResetsNothing) {
  auto c = bind();
  // Snapshot of the emulator's change counter. Equality at the end shows that no value below
  // changed the device.
  const uint64_t changes = dev()->changeCount();
  // 255 and 0x100 test that no narrowing lets a value through. For example, 0x100 cut to a byte
  // would become 0, a valid mode.
  for (int value : {2, -1, 255, 0x100}) {
    SCOPED_TRACE(value);
    dev()->clearTraffic();
    EXPECT_EQ(c->SetTransferMode(value), 0);
    // The C entry point, given the same connection, must refuse the same values.
    EXPECT_EQ(TXUVC_SET_TRANSFER_MODE(c.get(), value), 0);
    EXPECT_TRUE(sentReports().empty());
  }
  EXPECT_EQ(dev()->changeCount(), changes);
  // Empty means no mode was recorded for the controller to switch to.
  EXPECT_FALSE(dev()->controller().pendingIsochronous.has_value());
}

TEST_F(CommandSet, NamesWrittenToFlashRenameTheDeviceAfterItsReset) {
  auto c = bind();
  // A 20 ms reset delay, so the loop below must wait for the renamed device to return.
  dev()->setResetDelay(std::chrono::milliseconds(20));
  ASSERT_TRUE(c->ReopenHidInterface());
  ASSERT_TRUE(c->SetVideoCaptureFilterName("Studio Cam"));
  // The handle is taken again before the flash command, which also needs one held.
  ASSERT_TRUE(c->ReopenHidInterface());
  ASSERT_EQ(c->UpdateCaptureFilterNameToFlash(), 1);
  // Zeroed, so the loop's first test sees an empty string and reads at least once.
  char name[260] = {};
  for (int i = 0; i < 100 && std::string(name) != "Studio Cam"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c->GetHidProductString(name);
  }
  EXPECT_STREQ(name, "Studio Cam");
}

}  // namespace
