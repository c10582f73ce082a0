/*
 * Answers the host's I2C reads and writes for the emulated controller from a DeviceState. A read
 * builds the register's record in a local buffer, using the same link record encoders the host
 * decodes with. It then lets a configured fault replace the first byte and copies the record into
 * the caller's buffer with zero padding. A write checks each value the way the controller takes
 * it, changes the state only when the value is accepted and different, and reports whether
 * anything changed.
 */
#include "emulator/ControllerRegisters.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "link/ModelRules.h"
#include "link/RegisterRecords.h"

namespace tarvix::emu {
namespace {

// The signal as the status records carry it. Without a source there is nothing to lock onto,
// measure or decrypt.
link::SignalFields signalFields(const SignalState& s) {
  link::SignalFields f;
  if (!s.present) return f;
  f.width = s.width;
  f.height = s.height;
  f.frameRate = s.frameRate;
  f.interlaced = s.interlaced;
  f.fractional = s.fractional;
  f.locked = s.locked;
  f.hdcp = s.hdcp;
  return f;
}

// ASCII only and independent of the C locale, so it accepts the same bytes as the host's serial
// check.
bool isAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Both overloads store the value and report whether it differed, which becomes write's
// state-changed result; an equal value leaves the field alone.
bool assign(std::string& field, const uint8_t* data, size_t count) {
  std::string v(reinterpret_cast<const char*>(data), count);
  if (field == v) return false;
  field = std::move(v);
  return true;
}

bool assign(uint8_t& field, uint8_t v) {
  if (field == v) return false;
  field = v;
  return true;
}

}  // namespace

void ControllerRegisters::statusRecord(const DeviceState& state, uint8_t out[kStatusBytes]) {
  link::StatusRecord r;
  r.isochronous = state.controller.isochronous;
  r.signal = signalFields(state.signal);
  // The record flags the first input as active whenever the second is not selected.
  r.firstInputActive = !state.signal.secondInput;
  const link::StatusRecord::Bytes bytes = r.encode();
  std::memcpy(out, bytes.data(), bytes.size());
}

void ControllerRegisters::extendedStatusRecord(const DeviceState& state,
                                               uint8_t out[kExtendedStatusBytes]) {
  const link::ExtendedStatusRecord::Bytes bytes = link::ExtendedStatusRecord{signalFields(state.signal)}.encode();
  std::memcpy(out, bytes.data(), bytes.size());
}

void ControllerRegisters::read(const DeviceState& state, uint8_t reg, uint8_t* out, size_t count) {
  // Registers not listed, such as the name, serial and flash registers, read as zeros.
  uint8_t record[kExtendedStatusBytes] = {};
  switch (reg) {
    case link::kRegStatus:
      statusRecord(state, record);
      break;
    case link::kRegFirmware:
      std::memcpy(record, state.identity.firmware, 4);
      break;
    case link::kRegOsd:
      record[0] = state.controller.osd;
      break;
    case link::kRegAudioInput:
      record[0] = state.controller.audioInput;
      break;
    case link::kRegVideoInput:
      extendedStatusRecord(state, record);
      break;
    default:
      break;
  }
  auto fault = state.faults.registerValues.find(reg);
  // A fault entry overrides the first byte of any register, listed or not; for example, it can
  // make the OSD register read 0x02.
  if (fault != state.faults.registerValues.end()) record[0] = fault->second;
  // Only as much as the record buffer holds is copied; the rest of the caller's count bytes is
  // zero-filled.
  size_t n = std::min(count, sizeof record);
  std::memcpy(out, record, n);
  std::memset(out + n, 0, count - n);
}

bool ControllerRegisters::write(DeviceState& state, uint8_t reg, const uint8_t* data,
                                size_t count) {
  ControllerState& c = state.controller;
  switch (reg) {
    case link::kRegStatus:
      if (count < 1) return false;
      // Only the pending mode changes: statusRecord still reports controller.isochronous, so a
      // read right after the write shows the old mode. Any byte other than 0x01 means bulk.
      if (c.pendingIsochronous == (data[0] == 0x01)) return false;
      c.pendingIsochronous = data[0] == 0x01;
      return true;
    case link::kRegFirmware:
      // A zero-length write sets the name to empty.
      return count <= kMaxNameBytes && assign(c.videoName, data, count);
    case link::kRegAudioName:
      return count <= kMaxNameBytes && assign(c.audioName, data, count);
    case link::kRegNamesToFlash:
      if (count < 1 || data[0] != 0x01) return false;
      c.storedVideoName = c.videoName;
      c.storedAudioName = c.audioName;
      c.storedSerial = c.serial;
      return true;
    case link::kRegSerial:
      // Zero bytes clear the serial; any length other than kSerialBytes is refused.
      if (count != 0 && count != kSerialBytes) return false;
      if (!std::all_of(data, data + count, isAlnum)) return false;
      return assign(c.serial, data, count);
    case link::kRegOsd:
      if (count < 1 || data[0] > 1) return false;
      return assign(c.osd, data[0]);
    case link::kRegAudioInput:
      if (count < 1 || data[0] > 4) return false;
      return assign(c.audioInput, data[0]);
    case link::kRegVideoInput: {
      if (count < 1) return false;
      // Accepts the same model-dependent bytes the host sends: 0x10/0x11 on two-HDMI models,
      // 0x02/0x03 on the others.
      const bool alternate = link::hasTwoHdmiInputs(state.identity.vendorId, state.identity.productId);
      uint8_t first = alternate ? 0x10 : 0x02;
      uint8_t second = alternate ? 0x11 : 0x03;
      if (data[0] != first && data[0] != second) return false;
      bool wantSecond = data[0] == second;
      if (state.signal.secondInput == wantSecond) return false;
      state.signal.secondInput = wantSecond;
      return true;
    }
    case link::kRegSaveSettings:
      if (count < 1 || data[0] != 0x01) return false;
      // An accepted save only increments the counter; nothing else in the state changes.
      ++c.settingsSaves;
      return true;
    default:
      return false;
  }
}

}  // namespace tarvix::emu
