#pragma once
// A readable account of an EDID block for the maintenance window's read-out: manufacturer,
// product code, serial number, week and year of manufacture, preferred timing, the declared
// extensions, and a warning for each block whose checksum is wrong. No device I/O.

#include <cstdint>
#include <string>

#include "maintenance/EdidFile.h"

namespace tarvix::maint {

std::string describeEdidBlock(const uint8_t block[kEdidBlockBytes]);

}  // namespace tarvix::maint
