// Firmware image content checks and the flash arithmetic on arbitrary bytes: the first byte
// picks the kind, the rest is the file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "maintenance/FirmwareImage.h"
#include "maintenance/FlashPlan.h"

using namespace tarvix::maint;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool bit = data[0] & 1;
  const uint8_t* file = data + 1;
  const size_t length = size - 1;
  const ImageContentCheck r = bit ? checkFpgaImage(file, length) : checkControllerImage(file, length);
  // A passed bitstream must also pass the transfer's own header scan.
  if (bit && r.ok && !scanFpgaHeader(file, length)) __builtin_trap();
  if (r.ok && !r.problem.empty()) __builtin_trap();
  if (!r.ok && r.problem.empty()) __builtin_trap();
  const FlashPlan plan = planFlash(bit ? ImageKind::Bit : ImageKind::Img, length);
  if (plan.fits && (plan.lastSector() > 0xFF || plan.lastDataPage() > 0xFFFF) && length > 0)
    __builtin_trap();
  return 0;
}
