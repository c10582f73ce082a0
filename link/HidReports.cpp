/*
 * Builds and reads the device's HID reports as fixed-size byte arrays, zero beyond the fields set.
 * Decoders of host requests go through holds, which checks the id and the declared length. The
 * reply decoders instead take the count the read returned, since a reply overwrites the id from
 * byte 0.
 */
#include "link/HidReports.h"

#include <algorithm>

namespace tarvix::link {
namespace {

// The report as the host sent it: its id, and at least its declared length.
bool holds(std::span<const uint8_t> report, uint8_t id, size_t declared) {
  // Size is checked first, so report[0] exists; each caller here declares at least 2 bytes.
  return report.size() >= declared && report[0] == id;
}

}  // namespace

size_t outputReportBytes(uint8_t id) {
  switch (id) {
    case kPageReportId:
      return kPageReportBytes;
    // Erase and reset share the 2-byte length, as the I2C write and its reply share 36.
    case kEraseReportId:
    case kResetReportId:
      return kShortReportBytes;
    case kI2cReadReportId:
      return kI2cReadReportBytes;
    case kI2cWriteReportId:
      return kI2cReportBytes;
    default:
      return 0;
  }
}

size_t inputReportBytes(uint8_t id) {
  switch (id) {
    case kEraseStatusReportId:
      return kShortReportBytes;
    case kI2cReplyReportId:
      return kI2cReportBytes;
    default:
      return 0;
  }
}

size_t featureReportBytes(uint8_t id) {
  return id == kFlashModeReportId ? kShortReportBytes : 0;
}

std::optional<I2cReadReport> encodeI2cRead(uint8_t address, uint8_t reg, size_t count) {
  if (count > kMaxI2cBytes) return std::nullopt;
  return I2cReadReport{kI2cReadReportId, address, reg, static_cast<uint8_t>(count)};
}

std::optional<I2cReport> encodeI2cWrite(uint8_t address, uint8_t reg,
                                        std::span<const uint8_t> data) {
  if (data.size() > kMaxI2cBytes) return std::nullopt;
  // Bytes past the header and the data stay zero: 3 data bytes land in 4-6, and 7-35 are 0.
  I2cReport report{kI2cWriteReportId, address, reg, static_cast<uint8_t>(data.size())};
  std::copy(data.begin(), data.end(), report.begin() + 4);
  return report;
}

std::optional<I2cRead> decodeI2cRead(std::span<const uint8_t> report) {
  if (!holds(report, kI2cReadReportId, kI2cReadReportBytes)) return std::nullopt;
  return I2cRead{report[1], report[2],
                 static_cast<uint8_t>(std::min<size_t>(report[3], kMaxI2cBytes))};
}

std::optional<I2cWrite> decodeI2cWrite(std::span<const uint8_t> report) {
  if (!holds(report, kI2cWriteReportId, kI2cReportBytes)) return std::nullopt;
  // The report holds at least 36 bytes, so a count clamped to 32 stays inside it.
  return I2cWrite{report[1], report[2],
                  report.subspan(4, std::min<size_t>(report[3], kMaxI2cBytes))};
}

// Only byte 0 is set, so the input-report read knows which report to ask for.
I2cReport i2cReplyBuffer() { return I2cReport{kI2cReplyReportId}; }

I2cReport encodeI2cReply(std::span<const uint8_t> data) {
  I2cReport reply{};
  // Data longer than 32 bytes is cut to 32. It starts at byte 0, where the id was.
  std::copy_n(data.begin(), std::min(data.size(), kMaxI2cBytes), reply.begin());
  return reply;
}

bool decodeI2cReply(const I2cReport& reply, int replied, std::span<uint8_t> out) {
  if (out.size() > kMaxI2cBytes || replied < 0 || static_cast<size_t>(replied) < out.size())
    return false;
  std::copy_n(reply.begin(), out.size(), out.begin());
  return true;
}

ShortReport encodeReset() { return ShortReport{kResetReportId, 0x00}; }

bool decodeReset(std::span<const uint8_t> report) {
  return holds(report, kResetReportId, kShortReportBytes);
}

ShortReport encodeFlashMode(FlashMode mode) {
  return ShortReport{kFlashModeReportId, static_cast<uint8_t>(mode)};
}

std::optional<FlashMode> decodeFlashMode(std::span<const uint8_t> report) {
  if (!holds(report, kFlashModeReportId, kShortReportBytes)) return std::nullopt;
  return static_cast<FlashMode>(report[1]);
}

ShortReport encodeErase(uint8_t sector) { return ShortReport{kEraseReportId, sector}; }

std::optional<uint8_t> decodeErase(std::span<const uint8_t> report) {
  if (!holds(report, kEraseReportId, kShortReportBytes)) return std::nullopt;
  return report[1];
}

ShortReport eraseStatusBuffer() { return ShortReport{kEraseStatusReportId, 0x00}; }

ShortReport encodeEraseStatus(bool busy) {
  // The status sits in byte 0 in place of the id.
  return ShortReport{static_cast<uint8_t>(busy ? 0x01 : 0x00), 0x00};
}

std::optional<bool> decodeEraseStatus(const ShortReport& reply, int replied) {
  if (replied < 1) return std::nullopt;
  // Any nonzero byte counts as busy.
  return reply[0] != 0;
}

void encodePageHeader(PageReport& report, uint16_t page, size_t length) {
  // Page 0x0123 with length 300 gives 04 01 23 01 00: the length is cut to 256 first.
  const size_t n = std::min(length, kPageDataBytes);
  report[0] = kPageReportId;
  report[1] = static_cast<uint8_t>(page >> 8);
  report[2] = static_cast<uint8_t>(page);
  report[3] = static_cast<uint8_t>(n >> 8);
  report[4] = static_cast<uint8_t>(n);
}

void encodeSizeRecord(PageReport& report, uint16_t page, uint32_t total) {
  report.fill(0);
  encodePageHeader(report, page, kSizeRecordLength);
  // Total 0x00012345 gives bytes 45 23 01 00, then BA DC FE FF. fill(0) leaves the rest of the
  // data area zero.
  const uint32_t complement = ~total;
  for (size_t i = 0; i < 4; ++i) {
    report[kPageHeaderBytes + i] = static_cast<uint8_t>(total >> (8 * i));
    report[kPageHeaderBytes + 4 + i] = static_cast<uint8_t>(complement >> (8 * i));
  }
}

std::optional<PageRecord> decodePageRecord(std::span<const uint8_t> report) {
  if (!holds(report, kPageReportId, kPageReportBytes)) return std::nullopt;
  // A length field of 0x0200 yields 256 bytes, so the subspan stays inside the 261-byte report.
  const size_t length = std::min<size_t>(size_t{report[3]} << 8 | report[4], kPageDataBytes);
  return PageRecord{static_cast<uint16_t>(report[1] << 8 | report[2]),
                    report.subspan(kPageHeaderBytes, length)};
}

}  // namespace tarvix::link
