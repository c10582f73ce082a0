#include "emulator/ControllerRegisters.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "link/ModelRules.h"

namespace tarvix::emu {
namespace {

constexpr uint8_t kFlagInterlaced = 0x01;
constexpr uint8_t kFlagFractional = 0x02;
constexpr uint8_t kFlagLocked = 0x04;
constexpr uint8_t kFlagHdcp = 0x08;
constexpr uint8_t kFlagFirstInput = 0x10;

// Flags bits 0-3 as both status records carry them. Without a source there is nothing to
// lock onto, measure or decrypt.
uint8_t signalFlags(const SignalState& s) {
  if (!s.present) return 0;
  uint8_t f = 0;
  if (s.interlaced) f |= kFlagInterlaced;
  if (s.fractional) f |= kFlagFractional;
  if (s.locked) f |= kFlagLocked;
  if (s.hdcp) f |= kFlagHdcp;
  return f;
}

void putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

bool isAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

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
  const SignalState& s = state.signal;
  std::memset(out, 0, kStatusBytes);
  out[0] = state.controller.isochronous ? 0x01 : 0x00;
  if (s.present) {
    putLe16(out + 1, s.width);
    putLe16(out + 3, s.height);
    out[5] = s.frameRate;
  }
  out[6] = signalFlags(s);
  if (!s.secondInput) out[6] |= kFlagFirstInput;
}

void ControllerRegisters::extendedStatusRecord(const DeviceState& state,
                                               uint8_t out[kExtendedStatusBytes]) {
  const SignalState& s = state.signal;
  std::memset(out, 0, kExtendedStatusBytes);
  if (s.present) {
    putLe16(out + 16, s.width);
    putLe16(out + 18, s.height);
    out[21] = s.frameRate;
  }
  out[20] = signalFlags(s);
}

void ControllerRegisters::read(const DeviceState& state, uint8_t reg, uint8_t* out, size_t count) {
  uint8_t record[kExtendedStatusBytes] = {};
  switch (reg) {
    case 0x00:
      statusRecord(state, record);
      break;
    case 0x02:
      std::memcpy(record, state.identity.firmware, 4);
      break;
    case 0x07:
      record[0] = state.controller.osd;
      break;
    case 0x08:
      record[0] = state.controller.audioInput;
      break;
    case 0x09:
      extendedStatusRecord(state, record);
      break;
    default:
      break;
  }
  auto fault = state.faults.registerValues.find(reg);
  if (fault != state.faults.registerValues.end()) record[0] = fault->second;
  size_t n = std::min(count, sizeof record);
  std::memcpy(out, record, n);
  std::memset(out + n, 0, count - n);
}

bool ControllerRegisters::write(DeviceState& state, uint8_t reg, const uint8_t* data,
                                size_t count) {
  ControllerState& c = state.controller;
  switch (reg) {
    case 0x00:
      if (count < 1) return false;
      if (c.pendingIsochronous == (data[0] == 0x01)) return false;
      c.pendingIsochronous = data[0] == 0x01;
      return true;
    case 0x02:
      return count <= kMaxNameBytes && assign(c.videoName, data, count);
    case 0x03:
      return count <= kMaxNameBytes && assign(c.audioName, data, count);
    case 0x04:
      if (count < 1 || data[0] != 0x01) return false;
      c.storedVideoName = c.videoName;
      c.storedAudioName = c.audioName;
      c.storedSerial = c.serial;
      return true;
    case 0x05:
      if (count != 0 && count != kSerialBytes) return false;
      if (!std::all_of(data, data + count, isAlnum)) return false;
      return assign(c.serial, data, count);
    case 0x07:
      if (count < 1 || data[0] > 1) return false;
      return assign(c.osd, data[0]);
    case 0x08:
      if (count < 1 || data[0] > 4) return false;
      return assign(c.audioInput, data[0]);
    case 0x09: {
      if (count < 1) return false;
      const bool alternate = link::hasTwoHdmiInputs(state.identity.vendorId, state.identity.productId);
      uint8_t first = alternate ? 0x10 : 0x02;
      uint8_t second = alternate ? 0x11 : 0x03;
      if (data[0] != first && data[0] != second) return false;
      bool wantSecond = data[0] == second;
      if (state.signal.secondInput == wantSecond) return false;
      state.signal.secondInput = wantSecond;
      return true;
    }
    case 0x0F:
      if (count < 1 || data[0] != 0x01) return false;
      ++c.settingsSaves;
      return true;
    default:
      return false;
  }
}

}  // namespace tarvix::emu
