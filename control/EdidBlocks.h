#pragma once
// The EDIDs the device presents on its HDMI, VGA and DVI inputs, as the device holds them:
// each in a 256-byte I2C memory behind its controller, reached through the I2C bridge 8 bytes
// at a time, at an address that differs by model. User-interface thread; every operation needs
// an open connection and otherwise fails without touching the device.

#include <cstddef>
#include <cstdint>
#include <string>

class MyUVCControl;

namespace tarvix {

constexpr size_t kEdidBlockBytes = 256;

enum EdidPort : int { kEdidHdmi = 0, kEdidVga = 1, kEdidDvi = 2 };

// The I2C address of a port's memory on a device, from the fixed rules table (rules applied
// in order, later ones seeing the result of earlier ones).
uint8_t edidI2cAddress(int port, int32_t vendorId, int32_t productId);

struct EdidWriteResult {
  bool probeAnswered = false;       // the memory answered the first read
  int failedChunk = -1;             // first 8-byte chunk whose write or read-back failed
  int firstDifference = -1;         // first offset whose read-back differs from what was written
  uint8_t wrote = 0, readBack = 0;  // the bytes at firstDifference
  bool ok() const { return probeAnswered && failedChunk < 0 && firstDifference < 0; }
  // "" when ok, else why it failed, naming the chunk or the first differing offset.
  std::string describe() const;
};

// Writes the 256-byte block to the memory at `address` and reads each chunk back.
EdidWriteResult writeEdidAt(MyUVCControl* connection, uint8_t address,
                            const uint8_t block[kEdidBlockBytes]);
// Reads the block from `address`; false when the memory does not answer or a chunk fails
// (the chunks that were read are in `block` either way).
bool readEdidAt(MyUVCControl* connection, uint8_t address, uint8_t block[kEdidBlockBytes]);

}  // namespace tarvix
