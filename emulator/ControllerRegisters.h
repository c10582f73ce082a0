#pragma once
// The register map of the device controller at I2C address 0x55. A read of `count` bytes
// from a register answers that register's record (status, firmware, OSD ...) from offset 0,
// with 0x00 past the record's end; registers without content read 0x00. Writes change the
// controller's state; values the controller does not take are ignored.

#include <cstddef>
#include <cstdint>

#include "emulator/DeviceState.h"
#include "link/RegisterRecords.h"

namespace tarvix::emu {

class ControllerRegisters {
 public:
  static constexpr size_t kStatusBytes = link::StatusRecord::kBytes;
  static constexpr size_t kExtendedStatusBytes = link::ExtendedStatusRecord::kBytes;
  static constexpr size_t kMaxNameBytes = link::kMaxNameBytes;
  static constexpr size_t kSerialBytes = link::kSerialBytes;

  static void read(const DeviceState& state, uint8_t reg, uint8_t* out, size_t count);
  // True when the state changed.
  static bool write(DeviceState& state, uint8_t reg, const uint8_t* data, size_t count);

  static void statusRecord(const DeviceState& state, uint8_t out[kStatusBytes]);
  static void extendedStatusRecord(const DeviceState& state, uint8_t out[kExtendedStatusBytes]);
};

}  // namespace tarvix::emu
