/*
 * Builds and reads the page-record reports of the flash protocol, with a big-endian header and a
 * little-endian size record followed by its complement.
 */
#include "maintenance/FirmwareReports.h"

#include <cstring>

namespace tarvix::maint {

// Example: page 0x0400 with length 256 gives 04 04 00 01 00.
void encodePageHeader(uint8_t* report, uint16_t page, uint16_t length) {
  report[0] = kPageReportId;
  report[1] = static_cast<uint8_t>(page >> 8);
  report[2] = static_cast<uint8_t>(page);
  report[3] = static_cast<uint8_t>(length >> 8);
  report[4] = static_cast<uint8_t>(length);
}

void encodeSizeRecord(uint8_t* report, uint16_t page, uint32_t total) {
  std::memset(report, 0, kPageReportBytes);
  encodePageHeader(report, page, kSizeRecordLength);
  // Example: total 0x12345 gives data bytes 45 23 01 00 BA DC FE FF, then zeros.
  const uint32_t complement = ~total;
  for (int i = 0; i < 4; ++i) {
    report[kPageHeaderBytes + i] = static_cast<uint8_t>(total >> (8 * i));
    report[kPageHeaderBytes + 4 + i] = static_cast<uint8_t>(complement >> (8 * i));
  }
}

bool decodePageRecord(const uint8_t* report, size_t size, PageRecord& out) {
  if (size < kPageHeaderBytes || report[0] != kPageReportId) return false;
  out.page = static_cast<uint16_t>(report[1] << 8 | report[2]);
  out.length = static_cast<uint16_t>(report[3] << 8 | report[4]);
  out.data = report + kPageHeaderBytes;
  // For a 261-byte report, a length of at most 256 is accepted.
  return out.length <= size - kPageHeaderBytes;
}

}  // namespace tarvix::maint
