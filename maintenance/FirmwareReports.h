#pragma once
// The HID reports of the flash protocol. Byte 0 is the report id; page and length fields are
// big-endian, the size fields of the size record little-endian.
//
//   feature 01 01 / 01 00      enter / leave flash-writing mode        2 bytes
//   output  05 <sector>        erase one 64 KiB sector                 2 bytes
//   input   06 <status>        erase status: 0 finished, else busy     2 bytes
//   output  04 <page> <len> <data...>   program len bytes at page*256  261 bytes
//   output  12 00              reset the device                        2 bytes

#include <cstddef>
#include <cstdint>

namespace tarvix::maint {

constexpr uint8_t kFlashModeReportId = 0x01;
constexpr uint8_t kPageReportId = 0x04;
constexpr uint8_t kEraseReportId = 0x05;
constexpr uint8_t kEraseStatusReportId = 0x06;
constexpr uint8_t kResetReportId = 0x12;
constexpr size_t kShortReportBytes = 2;
constexpr size_t kPageReportBytes = 261;
constexpr size_t kPageHeaderBytes = 5;
constexpr uint16_t kSizeRecordLength = 8;

// Writes id, page and length; the data area (offset 5) is the caller's.
void encodePageHeader(uint8_t* report, uint16_t page, uint16_t length);
// The BIT size record: total as 4 bytes little-endian, then its complement, then zeros.
void encodeSizeRecord(uint8_t* report /*261*/, uint16_t page, uint32_t total);

struct PageRecord {
  uint16_t page = 0;
  uint16_t length = 0;
  const uint8_t* data = nullptr;
};
// False when the report is not a page record or its length does not fit the report.
bool decodePageRecord(const uint8_t* report, size_t size, PageRecord& out);

}  // namespace tarvix::maint
