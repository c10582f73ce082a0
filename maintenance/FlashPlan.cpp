#include "maintenance/FlashPlan.h"

#include <algorithm>

namespace tarvix::maint {

uint32_t startAddressFor(ImageKind kind) {
  return kind == ImageKind::Bit ? kBitStartAddress : kImgStartAddress;
}

FlashPlan planFlash(ImageKind kind, uint64_t fileLength) {
  return planFlashAt(kind, startAddressFor(kind), fileLength);
}

FlashPlan planFlashAt(ImageKind kind, uint32_t startAddress, uint64_t fileLength) {
  FlashPlan p;
  p.kind = kind;
  p.fileLength = fileLength;
  p.startAddress = startAddress;
  p.startPage = static_cast<uint16_t>((p.startAddress >> 8) & 0xFFFF);
  p.startSector = static_cast<uint8_t>(p.startAddress >> 16);
  p.sizeRecord = kind == ImageKind::Bit;
  const uint32_t headerPages = p.sizeRecord ? 1 : 0;
  p.eraseSpan = fileLength + headerPages * kFlashPageBytes;
  // One sector more than the span strictly needs when it ends on a sector boundary; the
  // device has always been driven this way.
  p.sectorCount = static_cast<uint32_t>(((p.eraseSpan >> 16) + 1) & 0xFFFF);
  p.pageRecords = (fileLength + kFlashPageBytes - 1) / kFlashPageBytes;
  p.lastRecordBytes =
      p.pageRecords == 0
          ? 0
          : static_cast<uint32_t>(fileLength - (p.pageRecords - 1) * kFlashPageBytes);
  p.firstDataPage = p.startPage + headerPages;

  // Past either limit the page index or the sector number would wrap and land on the start
  // of the flash, where the controller firmware lives.
  const uint64_t headerBytes = uint64_t{headerPages} * kFlashPageBytes;
  const uint64_t byPages = p.firstDataPage >= kFlashPages
                               ? 0
                               : (uint64_t{kFlashPages} - p.firstDataPage) * kFlashPageBytes;
  const uint64_t sectorSpace = (uint64_t{kFlashSectors} - p.startSector) * kFlashSectorBytes;
  const uint64_t bySectors = sectorSpace > headerBytes ? sectorSpace - 1 - headerBytes : 0;
  p.capacity =
      startAddress >= uint64_t{kFlashPages} * kFlashPageBytes ? 0 : std::min(byPages, bySectors);
  p.fits = fileLength <= p.capacity;
  return p;
}

}  // namespace tarvix::maint
