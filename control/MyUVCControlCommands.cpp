// The command set of the device controller at I2C address 0x55.

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/log.h"
#include "common/text.h"
#include "control/MyUVCControl.h"
#include "link/HidReports.h"
#include "link/ModelRules.h"
#include "link/RegisterRecords.h"
#include "platform/usb/HidBackend.h"

namespace {

using namespace tarvix::link;  // the registers and their records
// Every read and write below goes to this one I2C address; the register constant picks which
// record is read or written.
constexpr uint8_t kController = kControllerI2cAddress;

// Copies only the signal fields, so the transfer mode and active-input flag of the target keep
// their values, which GetVideoStatusExtended relies on to update just the signal part.
void copySignal(const SignalFields& from, VideoStatus& to) {
  to.width = from.width;
  to.height = from.height;
  to.frameRate = from.frameRate;
  to.interlaced = from.interlaced;
  to.fractionalRate = from.fractional;
  to.signalLocked = from.locked;
  to.hdcp = from.hdcp;
}

}  // namespace

bool MyUVCControl::HasTwoHdmiInputs() const {
  return tarvix::link::hasTwoHdmiInputs(static_cast<uint32_t>(vendorId), static_cast<uint32_t>(productId));
}

// Reads and decodes the whole status record. The trace line is written even when status is null. 0
// is returned only when the I2C read fails, and *status is then left untouched.
int MyUVCControl::GetVideoFormatPollingRead(VideoStatus* status) {
  StatusRecord::Bytes b{};
  if (!ReadI2cData(b.data(), kController, kRegStatus, b.size())) return 0;
  const StatusRecord record = StatusRecord::decode(b);
  VideoStatus s;
  s.isochronous = record.isochronous;
  copySignal(record.signal, s);
  s.firstInputActive = record.firstInputActive;
  trace_message("GetVideoFormatPollingRead___Input Format : %dx%d%c %d, SignalLocked : %d, IsHDCP : %d ",
                s.width, s.height, s.interlaced ? 'i' : 'p', s.frameRate, s.signalLocked, s.hdcp);
  if (status) *status = s;
  return 1;
}

// The record from the video-input register carries only signal fields, so the caller's other
// status fields keep their earlier values.
int MyUVCControl::GetVideoStatusExtended(VideoStatus* status) {
  ExtendedStatusRecord::Bytes b{};
  if (!ReadI2cData(b.data(), kController, kRegVideoInput, b.size())) return 0;
  if (status) copySignal(ExtendedStatusRecord::decode(b).signal, *status);
  return 1;
}

// There is no return value: on a failed read *isochronous keeps whatever the caller put there, so
// seed it before the call.
void MyUVCControl::GetTransferMode(int* isochronous) {
  StatusRecord::Bytes b{};
  if (!ReadI2cData(b.data(), kController, kRegStatus, b.size())) return;
  if (isochronous) *isochronous = StatusRecord::decode(b).isochronous ? 1 : 0;
}

// An unknown identity (-1) is refused before any I/O, and the HID interface is reopened first so
// the read runs on a fresh handle.
int MyUVCControl::GetFirmwareVer(uint32_t* version) {
  if (vendorId == -1 || productId == -1) return 0;
  if (!ReopenHidInterface()) return 0;
  trace_message("GetFirmwareVer cmd => 0x55, 0x02, 0x04 ");
  FirmwareRecord::Bytes b{};
  if (!ReadI2cData(b.data(), kController, kRegFirmware, b.size())) return 0;
  trace_message("GetFirmwareVer data => %02x %02x %02x %02x", b[0], b[1], b[2], b[3]);
  if (version) *version = FirmwareRecord::decode(b).version;
  return 1;
}

int MyUVCControl::GetAudioInput(int* value) {
  uint8_t b = 0;
  if (!ReadI2cData(&b, kController, kRegAudioInput, 1)) return 0;
  trace_message("GetAudioInput : 0x55, 0x08");
  log_message("MyUVCControl::GetAudioInput : %d ", b);
  // Values the device should never report leave the caller's value as it was.
  if (b <= TXUVC_I2S_MIC_IN_MIX && value) *value = b;
  // 1 means the read worked, also when the byte was out of range and *value was left alone.
  return 1;
}

int MyUVCControl::SetAudioInput(int value) {
  static const char* const kTraces[] = {
      "SetAudioInput => TXUVC_HDMI_ONLY : 0x55, 0x08, 0x00 ",
      "SetAudioInput => TXUVC_LINE_IN_ONLY : 0x55, 0x08, 0x01 ",
      "SetAudioInput => TXUVC_MIC_IN_ONLY : 0x55, 0x08, 0x02 ",
      "SetAudioInput => TXUVC_I2S_LINE_IN_MIX : 0x55, 0x08, 0x03 ",
      "SetAudioInput => TXUVC_I2S_MIC_IN_MIX : 0x55, 0x08, 0x04 ",
  };
  log_message("MyUVCControl::SetAudioInput : %d ", value);
  // The register takes five values; anything else would put the controller in an
  // undefined state, so it never reaches the device.
  if (value < TXUVC_HDMI_ONLY || value > TXUVC_I2S_MIC_IN_MIX) return 0;
  // kTraces is indexed by the value itself, so its five entries stay in the register's byte order
  // 0x00 to 0x04; the range check above keeps the index inside the table.
  trace_message("%s", kTraces[value]);
  const uint8_t b = static_cast<uint8_t>(value);
  return WriteI2cData(&b, 1, kController, kRegAudioInput);
}

int MyUVCControl::SetTransferMode(int value) {
  // Any other value used to mean bulk and reset the device, which a caller's mistake must not
  // do to a device that is streaming.
  if (value != 0 && value != 1) return 0;
  const uint8_t b = value == 1 ? 0x01 : 0x00;
  trace_message(b ? "SetTransferMode => ISOCHRONOUS : 0x55, 0x00, 0x01 "
                  : "SetTransferMode => BULK : 0x55, 0x00, 0x00 ");
  int ok = WriteI2cData(&b, 1, kController, kRegStatus);
  // The device takes the new mode only when it comes back from a reset.
  if (ok) ResetDevice();
  // The result comes from the write alone: ResetDevice reports nothing back, so a reset that fails
  // after a good write still returns the write's success.
  return ok;
}

int MyUVCControl::SetVideoInput(int input) {
  const bool second = input == TXUVC_VIDEO_INPUT_SECOND;
  const bool alternate = HasTwoHdmiInputs();
  // The byte depends on the model: two-HDMI models take 0x10 and 0x11, the others 0x02 and 0x03.
  // Any input other than TXUVC_VIDEO_INPUT_SECOND selects the first.
  const uint8_t b = alternate ? (second ? 0x11 : 0x10) : (second ? 0x03 : 0x02);
  int ok = WriteI2cData(&b, 1, kController, kRegVideoInput);
  if (!ok) {
    if (alternate)
      log_message(second ? "SetVideoInput FAIL => HDMI 2" : "SetVideoInput FAIL => HDMI 1");
    else if (second)
      log_message("SetVideoInput FAIL => DisplayPort");
    else
      trace_message("SetVideoInput FAIL : HDMI");
  }
  return ok;
}

int MyUVCControl::GetOsdState(int* state) {
  uint8_t b = 0;
  if (!ReadI2cData(&b, kController, kRegOsd, 1)) return 0;
  trace_message("GetOsdState : 0x55, 0x07");
  // Only 0 or 1 is passed on; any other byte leaves *state unchanged while the call still returns
  // 1, which TXUVC_GET_OSD uses by seeding the value.
  if (b <= 1 && state) *state = b;
  return 1;
}

int MyUVCControl::EnableOsd() {
  trace_message("Enable OSD : 0x55, 0x07, 0x01 ");
  const uint8_t b = 0x01;
  return WriteI2cData(&b, 1, kController, kRegOsd);
}

int MyUVCControl::DisableOsd() {
  trace_message("Disable OSD : 0x55, 0x07, 0x00 ");
  const uint8_t b = 0x00;
  return WriteI2cData(&b, 1, kController, kRegOsd);
}

int MyUVCControl::SaveSetting() {
  trace_message("-----------------Set : 0x55, 0x0F, 0x01 ----------------");
  // The emulated controller takes only 0x01 here and counts each save.
  const uint8_t b = 0x01;
  return WriteI2cData(&b, 1, kController, kRegSaveSettings);
}

namespace {

// Identity known, a HID handle held when the call starts, and a fresh reopen.
bool flashCommandGuard(MyUVCControl& c) {
  if (c.VendorId() == -1 || c.ProductId() == -1) return false;
  if (!c.HidHandle()) return false;
  return c.ReopenHidInterface() != 0;
}

int writeName(MyUVCControl& c, const char* name, uint8_t reg, const char* traceFormat) {
  if (!flashCommandGuard(c)) return 0;
  // A null name is written as zero bytes, the same write clearRegister makes.
  const size_t length = name ? std::strlen(name) : 0;
  // A name longer than kMaxNameBytes is refused before the device is touched.
  if (length > kMaxNameBytes) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(name);
  if (!c.WriteI2cData(bytes, static_cast<int>(length), kController, reg)) return 0;
  // The trace, the name as hex byte groups, is written only after the device accepted the bytes.
  trace_message(traceFormat, (tarvix::hexGroups(bytes, length, " 0x%02X ") + "\n").c_str());
  return 1;
}

int clearRegister(MyUVCControl& c, uint8_t reg, const char* trace) {
  if (!flashCommandGuard(c)) return 0;
  trace_message("%s", trace);
  // A zero-length write with no data; in the emulator's register map this sets the name or serial
  // to empty.
  return c.WriteI2cData(nullptr, 0, kController, reg);
}

}  // namespace

int MyUVCControl::SetVideoCaptureFilterName(const char* name) {
  return writeName(*this, name, kRegFirmware, "Video Capture Filter Name : %s");
}

int MyUVCControl::SetAudioCaptureFilterName(const char* name) {
  return writeName(*this, name, kRegAudioName, "Set Audio Capture Filter Name : %s");
}

int MyUVCControl::ClearVideoCaptureFilterName() {
  return clearRegister(*this, kRegFirmware, "Clear VideoCapture Filter Name : 0x55, 0x02, 0x00");
}

int MyUVCControl::ClearAudioCaptureFilterName() {
  return clearRegister(*this, kRegAudioName, "Clear Audio Capture Filter Name : 0x55, 0x03, 0x00");
}

int MyUVCControl::UpdateCaptureFilterNameToFlash() {
  if (!flashCommandGuard(*this)) return 0;
  trace_message("Update Capture Filter Name To Flash : 0x55, 0x04, 0x01");
  const uint8_t b = 0x01;
  if (!WriteI2cData(&b, 1, kController, kRegNamesToFlash)) return 0;
  // The device is reset after the write, and 1 is returned once the write succeeded, whatever the
  // reset did. In the emulator this write copies the current names and serial into their stored
  // copies.
  ResetDevice();
  return 1;
}

int MyUVCControl::SetSerialNumber(const char* serial) {
  if (!flashCommandGuard(*this)) return 0;
  // The serial must be exactly kSerialBytes long; a null pointer fails the same way.
  if (!serial || std::strlen(serial) != kSerialBytes) return 0;
  for (size_t i = 0; i < kSerialBytes; ++i) {
    const unsigned char ch = static_cast<unsigned char>(serial[i]);
    // The ch < 0x80 test keeps locale-dependent isalnum from admitting bytes above ASCII, matching
    // the emulator's ASCII-only check.
    if (!(ch < 0x80 && std::isalnum(ch))) return 0;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(serial);
  if (!WriteI2cData(bytes, kSerialBytes, kController, kRegSerial)) return 0;
  trace_message("Set Serial Number : %s", (tarvix::hexGroups(bytes, kSerialBytes, " 0x%02X ") + "\n").c_str());
  return 1;
}

int MyUVCControl::ClearSerialNumber() {
  return clearRegister(*this, kRegSerial, "Clear Serial Number : 0x55, 0x05, 0x00");
}

void MyUVCControl::ResetDevice() {
  // Reopens the HID interface and sends the reset as an output report; any failure is only traced,
  // never returned.
  if (!ReopenHidInterface()) return;
  trace_message("SetTransferMode => RESET THE DEVICE ");
  tarvix::platform::HidDevice* hid = HidHandle();
  if (!hid) return;
  const auto reset = tarvix::link::encodeReset();
  if (hid->sendOutputReport(reset.data(), reset.size()) >= 0)
    trace_message("SetTransferMode : Success to reset device ! ");
  else
    trace_message("SetTransferMode : Failed to reset device fail ! ");
}
