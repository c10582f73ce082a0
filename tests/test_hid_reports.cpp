// The HID reports on the wire: the bytes each encoder sends, what each decoder takes back and
// refuses, and the declared lengths the emulated device accepts reports by.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <span>
#include <vector>

#include "link/HidReports.h"

using namespace tarvix::link;
using Bytes = std::vector<uint8_t>;

namespace {

// Checks the HID report encoders and decoders against exact wire bytes. Each encoded report must
// have the length the emulated device declares for it, start with the expected bytes, be zero
// after them and decode back to what went in. Decoders are also tried on the shortest input they
// take, on one byte less, and with another known id in the first byte. The second test covers the
// limits of one I2C transfer and one page, on both the encoding and the decoding side.
Bytes bytes(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }

// Places the data in the data area first, then writes the header with the page and the data's
// length.
PageReport pageWith(uint16_t page, const Bytes& data) {
  PageReport r{};
  std::copy(data.begin(), data.end(), r.begin() + kPageHeaderBytes);
  encodePageHeader(r, page, data.size());
  return r;
}

// The record's eight data bytes are the total and its bitwise complement, each least significant
// byte first: 0x00012345 gives 45 23 01 00, then BA DC FE FF.
PageReport sizeRecord(uint16_t page, uint32_t total) {
  PageReport r{};
  // The expected record is zero after its 13 bytes, so encodeSizeRecord must clear every byte it
  // does not set.
  r.fill(0xEE);  // whatever the previous record left
  encodeSizeRecord(r, page, total);
  return r;
}

}  // namespace

TEST(HidReports, EachReportEncodesExactlyAndDecodesBack) {
  const Bytes three = {0xDE, 0xAD, 0xBE};
  Bytes full(kMaxI2cBytes);
  // The data bytes run 0x80, 0x81 and onward, so any shifted or dropped byte shows.
  std::iota(full.begin(), full.end(), uint8_t{0x80});
  // A full write has the id, address 0x53, register 0x00 and count 0x20, with the 32 data bytes
  // from offset 4.
  Bytes fullWrite = {0x0B, 0x53, 0x00, 0x20};
  fullWrite.resize(kI2cReportBytes);
  std::copy(full.begin(), full.end(), fullWrite.begin() + 4);

  struct Case {
    const char* name;
    Bytes encoded;
    Bytes head;       // the exact bytes; zeros after them
    size_t declared;  // the device's length table for the report
    size_t shortest;  // fewest bytes the decoder takes
    bool hasId;       // replies carry content where the id was
    // Replies: the bytes the read returned; the buffer holds the whole reply either way, so
    // only their count tells a short read.
    std::function<bool(const Bytes&)> decodesBack;
  } cases[] = {
      {"I2C read of the firmware register", bytes(*encodeI2cRead(kControllerI2cAddress, 0x02, 4)),
       {0x09, 0x55, 0x02, 0x04}, outputReportBytes(kI2cReadReportId), 4, true,
       [](const Bytes& b) {
         auto r = decodeI2cRead(b);
         return r && r->address == 0x55 && r->reg == 0x02 && r->count == 4;
       }},
      {"I2C write of 3 bytes", bytes(*encodeI2cWrite(0x50, 0x10, three)),
       {0x0B, 0x50, 0x10, 0x03, 0xDE, 0xAD, 0xBE}, outputReportBytes(kI2cWriteReportId), 36, true,
       [&](const Bytes& b) {
         auto w = decodeI2cWrite(b);
         return w && w->address == 0x50 && w->reg == 0x10 && bytes(w->data) == three;
       }},
      {"I2C write of a full transfer", bytes(*encodeI2cWrite(0x53, 0x00, full)), fullWrite,
       outputReportBytes(kI2cWriteReportId), 36, true,
       [&](const Bytes& b) {
         auto w = decodeI2cWrite(b);
         return w && w->address == 0x53 && w->reg == 0x00 && bytes(w->data) == full;
       }},
      {"I2C reply of 3 bytes", bytes(encodeI2cReply(three)), three,
       inputReportBytes(kI2cReplyReportId), 3, false,
       [&](const Bytes& b) {
         // The lambda's bytes give only the count the read returned; the reply passed to the
         // decoder is always the full encoded one.
         uint8_t out[3] = {};
         return decodeI2cReply(encodeI2cReply(three), static_cast<int>(b.size()), out) &&
                Bytes(out, out + 3) == three;
       }},
      {"reset", bytes(encodeReset()), {0x12, 0x00}, outputReportBytes(kResetReportId), 2, true,
       [](const Bytes& b) { return decodeReset(b); }},
      {"enter flash mode", bytes(encodeFlashMode(FlashMode::Enter)), {0x01, 0x01},
       featureReportBytes(kFlashModeReportId), 2, true,
       [](const Bytes& b) { return decodeFlashMode(b) == FlashMode::Enter; }},
      {"leave flash mode", bytes(encodeFlashMode(FlashMode::Leave)), {0x01, 0x00},
       featureReportBytes(kFlashModeReportId), 2, true,
       [](const Bytes& b) { return decodeFlashMode(b) == FlashMode::Leave; }},
      {"erase sector 0x41", bytes(encodeErase(0x41)), {0x05, 0x41},
       outputReportBytes(kEraseReportId), 2, true,
       [](const Bytes& b) { return decodeErase(b) == uint8_t{0x41}; }},
      {"erase busy", bytes(encodeEraseStatus(true)), {0x01, 0x00},
       inputReportBytes(kEraseStatusReportId), 1, false,
       [](const Bytes& b) {
         return decodeEraseStatus(encodeEraseStatus(true), static_cast<int>(b.size())) == true;
       }},
      {"erase finished", bytes(encodeEraseStatus(false)), {0x00, 0x00},
       inputReportBytes(kEraseStatusReportId), 1, false,
       [](const Bytes& b) {
         return decodeEraseStatus(encodeEraseStatus(false), static_cast<int>(b.size())) == false;
       }},
      {"page record of 3 bytes", bytes(pageWith(0x0123, three)),
       {0x04, 0x01, 0x23, 0x00, 0x03, 0xDE, 0xAD, 0xBE}, outputReportBytes(kPageReportId), 261,
       true,
       [&](const Bytes& b) {
         auto p = decodePageRecord(b);
         return p && p->page == 0x0123 && bytes(p->data) == three;
       }},
      {"BIT size record", bytes(sizeRecord(0x0400, 0x00012345)),
       {0x04, 0x04, 0x00, 0x00, 0x08, 0x45, 0x23, 0x01, 0x00, 0xBA, 0xDC, 0xFE, 0xFF},
       outputReportBytes(kPageReportId), 261, true,
       [](const Bytes& b) {
         auto p = decodePageRecord(b);
         return p && p->page == 0x0400 &&
                bytes(p->data) == Bytes{0x45, 0x23, 0x01, 0x00, 0xBA, 0xDC, 0xFE, 0xFF};
       }},
  };
  // Every report id the link uses; any decoder that checks ids must refuse each id that is not its
  // own.
  const uint8_t ids[] = {kFlashModeReportId, kPageReportId,    kEraseReportId,
                         kEraseStatusReportId, kI2cReadReportId, kI2cReplyReportId,
                         kI2cWriteReportId,  kResetReportId};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stop on a wrong length, since the prefix taken below assumes the report holds at least
    // `shortest` bytes.
    ASSERT_EQ(c.encoded.size(), c.declared);
    Bytes expected = c.head;
    expected.resize(c.declared, 0x00);
    EXPECT_EQ(c.encoded, expected);

    EXPECT_TRUE(c.decodesBack(c.encoded));
    // An I2C write needs 36 bytes even when it carries only 3 data bytes, because the decoder
    // wants its header and the whole data area; a page record likewise needs 261.
    const Bytes shortest(c.encoded.begin(), c.encoded.begin() + c.shortest);
    EXPECT_TRUE(c.decodesBack(shortest));
    EXPECT_FALSE(c.decodesBack(Bytes(shortest.begin(), shortest.end() - 1))) << "one byte short";
    // Replies carry data where an id would be, so they skip the id substitution.
    if (!c.hasId) continue;
    for (uint8_t other : ids) {
      if (other == c.encoded[0]) continue;
      Bytes b = c.encoded;
      b[0] = other;
      EXPECT_FALSE(c.decodesBack(b)) << "as report " << int(other);
    }
  }
}

TEST(HidReports, NothingGoesPastOneTransferOrOnePage) {
  const Bytes over(kMaxI2cBytes + 1, 0x5A);
  // One byte over a transfer gives an empty optional, not a request cut to size.
  EXPECT_FALSE(encodeI2cRead(0x55, 0x00, kMaxI2cBytes + 1));
  EXPECT_FALSE(encodeI2cWrite(0x55, 0x00, over));

  uint8_t out[kMaxI2cBytes + 1] = {};
  const I2cReport reply = encodeI2cReply(over);
  EXPECT_EQ(bytes(reply), [&] {
    Bytes b(over.begin(), over.begin() + kMaxI2cBytes);
    b.resize(kI2cReportBytes, 0x00);
    return b;
  }()) << "a reply carries at most one transfer";
  // out holds 33 bytes, one more than a reply carries, so the decode is refused even after a full
  // read.
  EXPECT_FALSE(decodeI2cReply(reply, static_cast<int>(kI2cReportBytes), out)) << "more than one transfer asked for";
  EXPECT_FALSE(decodeI2cReply(reply, -1, std::span<uint8_t>{})) << "a failed read is no reply";

  // The device cuts oversized counts to what the report holds.
  Bytes read = {0x09, 0x55, 0x00, 0x40};
  ASSERT_TRUE(decodeI2cRead(read));
  // A requested count of 0x40 is cut to 32.
  EXPECT_EQ(decodeI2cRead(read)->count, kMaxI2cBytes);
  Bytes write(kI2cReportBytes, 0x77);
  write[0] = kI2cWriteReportId;
  // A count byte of 0xFF in a full report decodes to only 32 data bytes.
  write[3] = 0xFF;
  ASSERT_TRUE(decodeI2cWrite(write));
  EXPECT_EQ(decodeI2cWrite(write)->data.size(), kMaxI2cBytes);

  PageReport page{};
  // Asked for 300 bytes, the header records 0x0100, which is 256.
  encodePageHeader(page, 0x0001, 300);
  EXPECT_EQ(Bytes(page.begin(), page.begin() + 5), (Bytes{0x04, 0x00, 0x01, 0x01, 0x00}))
      << "the header never claims more than the data area";
  // Setting the length's low byte to 0xFF claims far more than the data area, yet the decoder
  // still returns only the data area.
  page[3] = 0xFF;
  ASSERT_TRUE(decodePageRecord(page));
  EXPECT_EQ(decodePageRecord(page)->data.size(), kPageDataBytes);
}
