#pragma once
// Models whose controller speaks a variant of the register protocol. The two rules below read
// alike and differ on purpose (one "or", one "and"); each has its own name, used by the command
// set, the windows, tarvixctl and the emulator alike.

#include <cstdint>

namespace tarvix::link {

// The video-input register takes 0x10 and 0x11 (HDMI 1, HDMI 2) instead of 0x02 and 0x03
// (HDMI, SDI): vendor 0x9FCD or product 0xCE43.
constexpr bool hasTwoHdmiInputs(uint32_t vendorId, uint32_t productId) {
  return vendorId == 0x9FCD || productId == 0xCE43;
}

// The status is read from the extended record (register 0x09, 32 bytes) instead of the short
// one: vendor 0x9FCD and product 0xCE43, both.
constexpr bool readsExtendedStatus(uint32_t vendorId, uint32_t productId) {
  return vendorId == 0x9FCD && productId == 0xCE43;
}

}  // namespace tarvix::link
