// The controller's register records with their exact bytes: the command set decodes and the
// emulator encodes through these, so a layout mistake cannot hide by being made on both sides.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "link/RegisterRecords.h"

namespace {

using namespace tarvix::link;

template <typename Record>
void expectRoundTrip(const Record& record, const std::vector<uint8_t>& wire) {
  typename Record::Bytes bytes{};
  ASSERT_EQ(wire.size(), bytes.size());
  std::copy(wire.begin(), wire.end(), bytes.begin());
  EXPECT_EQ(record.encode(), bytes);
  EXPECT_TRUE(Record::decode(bytes) == record);
}

TEST(RegisterRecords, StatusRecordBytes) {
  const struct Case {
    const char* what;
    StatusRecord record;
    std::vector<uint8_t> wire;
  } cases[] = {
      {"isochronous, 1920 x 1080 p 60, locked, first input",
       {true, {1920, 1080, 60, false, false, true, false}, true},
       {0x01, 0x80, 0x07, 0x38, 0x04, 0x3C, 0x14}},
      {"bulk, 1920 x 540 fields at 50, fractional, HDCP, second input",
       {false, {1920, 540, 50, true, true, true, true}, false},
       {0x00, 0x80, 0x07, 0x1C, 0x02, 0x32, 0x0F}},
      {"no signal", {true, {}, true}, {0x01, 0, 0, 0, 0, 0, 0x10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectRoundTrip(c.record, c.wire);
  }
}

TEST(RegisterRecords, ExtendedStatusAndFirmwareBytes) {
  std::vector<uint8_t> extended(ExtendedStatusRecord::kBytes, 0);
  const std::vector<uint8_t> signal = {0x00, 0x0F, 0x70, 0x08, 0x06, 0x1E};  // 3840 x 2160, 30
  std::copy(signal.begin(), signal.end(), extended.begin() + 16);
  expectRoundTrip(ExtendedStatusRecord{{3840, 2160, 30, false, true, true, false}}, extended);

  // 2024.12.31, FPGA 0A: year - 2000, month, day, FPGA version.
  expectRoundTrip(FirmwareRecord{0x0A1F0C18}, {0x18, 0x0C, 0x1F, 0x0A});
}

}  // namespace
