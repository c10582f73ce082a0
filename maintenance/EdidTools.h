#pragma once
// The EDID tools of the windows and tarvixctl on the device's EDID blocks (control/
// EdidBlocks.h): the inputs' names, which of them share one memory, the checked write and the
// read for display. User-interface thread; every operation needs an open connection and
// otherwise fails without touching the device.

#include <cstdint>
#include <string>

#include "control/EdidBlocks.h"
#include "maintenance/EdidFile.h"

class MyUVCControl;

namespace tarvix::maint {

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

// The write behind the window's three write buttons, with the read-back verdict.
EdidWriteResult updateEdid(MyUVCControl* connection, const uint8_t block[kEdidBlockBytes],
                           int port);

// The window's Read EDID: clears `block`, reads it from the port and logs the verdict.
bool readEdidForDisplay(MyUVCControl* connection, int port, uint8_t block[kEdidBlockBytes]);

}  // namespace tarvix::maint

// 1 when the block was written and read back unchanged, 0 otherwise.
int TXUVC_UPDATE_EDID_DATA(MyUVCControl* connection, const uint8_t* block /*256*/, int port);
