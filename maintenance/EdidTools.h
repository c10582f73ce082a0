#pragma once
// Reading and writing the EDIDs the device presents on its HDMI, VGA and DVI inputs. Each
// EDID lives in a 256-byte I2C memory behind the device's controller and travels through the
// I2C bridge 8 bytes at a time. User-interface thread; every operation needs an open
// connection and otherwise fails without touching the device.

#include <cstdint>
#include <string>

#include "maintenance/EdidFile.h"

class MyUVCControl;

namespace tarvix::maint {

enum EdidPort : int { kEdidHdmi = 0, kEdidVga = 1, kEdidDvi = 2 };

// The I2C address of a port's memory on a device, from the fixed rules table (rules applied
// in order, later ones seeing the result of earlier ones).
uint8_t edidI2cAddress(int port, int32_t vendorId, int32_t productId);

// "HDMI", "VGA" or "DVI".
const char* edidPortName(int port);
// "EDID memory 0x50".
std::string edidMemoryName(uint8_t address);
// The inputs whose EDID lives in the same memory as `port`'s on this model: "HDMI, VGA and
// DVI"; empty when it is its own.
std::string edidSharingPorts(int port, int32_t vendorId, int32_t productId);
// For a write to `port`: "on this device HDMI, VGA and DVI share EDID memory 0x50; this write
// replaces the EDID of every input"; empty when the port has a memory of its own.
std::string edidSharedMemoryNote(int port, int32_t vendorId, int32_t productId);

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

// The write behind the window's three write buttons, with the read-back verdict.
EdidWriteResult updateEdid(MyUVCControl* connection, const uint8_t block[kEdidBlockBytes],
                           int port);

// The window's Read EDID: clears `block`, reads it from the port and logs the verdict.
bool readEdidForDisplay(MyUVCControl* connection, int port, uint8_t block[kEdidBlockBytes]);

}  // namespace tarvix::maint

// 1 when the block was written and read back unchanged, 0 otherwise.
int TXUVC_UPDATE_EDID_DATA(MyUVCControl* connection, const uint8_t* block /*256*/, int port);
