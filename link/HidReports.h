#pragma once
// The HID reports of the device. Byte 0 of what the host sends is the report id; lengths
// include it. Page and length fields are big-endian, the size fields of the size record
// little-endian. Replies carry their content from byte 0, over the id the host asked for.
//
//   output  09 <addr> <reg> <count>            I2C read of count (<= 32) bytes          4 bytes
//   input   0A -> <data...>                    its reply                               36 bytes
//   output  0B <addr> <reg> <count> <data...>  I2C write of count (<= 32) bytes        36 bytes
//   output  12 00                              reset the device                         2 bytes
//   feature 01 01 / 01 00                      enter / leave flash-writing mode         2 bytes
//   output  05 <sector>                        erase one 64 KiB sector                  2 bytes
//   input   06 -> <status>                     erase status: 0 finished, else busy      2 bytes
//   output  04 <page> <len> <data...>          program len bytes at page*256          261 bytes
//
// Decoders of what the host sends refuse another id or fewer bytes than declared; bytes past
// the declared length are not looked at.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarvix::link {

constexpr uint8_t kControllerI2cAddress = 0x55;
constexpr size_t kMaxI2cBytes = 32;  // one bridge transfer

constexpr uint8_t kFlashModeReportId = 0x01;
constexpr uint8_t kPageReportId = 0x04;
constexpr uint8_t kEraseReportId = 0x05;
constexpr uint8_t kEraseStatusReportId = 0x06;
constexpr uint8_t kI2cReadReportId = 0x09;
constexpr uint8_t kI2cReplyReportId = 0x0A;
constexpr uint8_t kI2cWriteReportId = 0x0B;
constexpr uint8_t kResetReportId = 0x12;

constexpr size_t kShortReportBytes = 2;
constexpr size_t kI2cReadReportBytes = 4;
constexpr size_t kI2cReportBytes = 36;  // the write request and the read reply
constexpr size_t kPageHeaderBytes = 5;
constexpr size_t kPageDataBytes = 256;
constexpr size_t kPageReportBytes = kPageHeaderBytes + kPageDataBytes;
constexpr uint16_t kSizeRecordLength = 8;

using ShortReport = std::array<uint8_t, kShortReportBytes>;
using I2cReadReport = std::array<uint8_t, kI2cReadReportBytes>;
using I2cReport = std::array<uint8_t, kI2cReportBytes>;
using PageReport = std::array<uint8_t, kPageReportBytes>;

// Declared length of each report the device has, by direction; 0 for an id it does not have.
size_t outputReportBytes(uint8_t id);
size_t inputReportBytes(uint8_t id);
size_t featureReportBytes(uint8_t id);

// --- I2C bridge ---
struct I2cRead {
  uint8_t address = 0;
  uint8_t reg = 0;
  uint8_t count = 0;
};
struct I2cWrite {
  uint8_t address = 0;
  uint8_t reg = 0;
  std::span<const uint8_t> data;  // inside the decoded report
};
// Nothing when the count exceeds kMaxI2cBytes.
std::optional<I2cReadReport> encodeI2cRead(uint8_t address, uint8_t reg, size_t count);
std::optional<I2cReport> encodeI2cWrite(uint8_t address, uint8_t reg,
                                        std::span<const uint8_t> data);
// A count above kMaxI2cBytes is taken as kMaxI2cBytes, as the bridge does.
std::optional<I2cRead> decodeI2cRead(std::span<const uint8_t> report);
std::optional<I2cWrite> decodeI2cWrite(std::span<const uint8_t> report);

// The reply: the buffer getInputReport is given, what the device answers (data from byte 0,
// at most kMaxI2cBytes, zeros after), and the host's reading of it. `replied` is what the
// read returned: fewer than out.size() bytes leave the request's own bytes where data should
// be, so the reply is refused, as is an out longer than kMaxI2cBytes.
I2cReport i2cReplyBuffer();
I2cReport encodeI2cReply(std::span<const uint8_t> data);
bool decodeI2cReply(const I2cReport& reply, int replied, std::span<uint8_t> out);

// --- Reset ---
ShortReport encodeReset();
bool decodeReset(std::span<const uint8_t> report);

// --- Flash protocol ---
// A mode byte other than these is accepted on the wire and decodes as it came.
enum class FlashMode : uint8_t { Leave = 0x00, Enter = 0x01 };
ShortReport encodeFlashMode(FlashMode mode);
std::optional<FlashMode> decodeFlashMode(std::span<const uint8_t> report);

ShortReport encodeErase(uint8_t sector);
std::optional<uint8_t> decodeErase(std::span<const uint8_t> report);

// Busy or not; nothing when the read returned no status byte.
ShortReport eraseStatusBuffer();
ShortReport encodeEraseStatus(bool busy);
std::optional<bool> decodeEraseStatus(const ShortReport& reply, int replied);

struct PageRecord {
  uint16_t page = 0;
  std::span<const uint8_t> data;  // inside the decoded report
};
// Writes id, page and length; the data area (from kPageHeaderBytes) is the caller's. A length
// beyond the data area is cut to it.
void encodePageHeader(PageReport& report, uint16_t page, size_t length);
// The BIT size record: total as 4 bytes little-endian, then its complement, then zeros.
void encodeSizeRecord(PageReport& report, uint16_t page, uint32_t total);
// A length field beyond the data area programs the whole area, as the device does.
std::optional<PageRecord> decodePageRecord(std::span<const uint8_t> report);

}  // namespace tarvix::link
