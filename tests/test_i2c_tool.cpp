// The raw I2C tool: the rules its fields are checked by (tarvixctl i2c takes the same), and
// what each button sends.

#include <gtest/gtest.h>

#include "maintenance/I2cTool.h"
#include "support/EmulatorFixture.h"

using namespace tarvix::maint;
using Bytes = std::vector<uint8_t>;

namespace {

// Checks the field rules of the raw I2C tool and what its read and write send to an emulated
// device. checkI2cToolFields turns the text fields into a request or a problem message, which the
// tests compare by prefix. formatReadData and formatHexField give the text written back into the
// fields, and the fixture tests run i2cToolRead and i2cToolWrite over a bound connection, then
// inspect the device's EDID and the reports it received.
TEST(I2cToolFields, ARequestIsMadeOnlyOfFieldsThatHoldOne) {
  struct Case {
    I2cToolFields fields;
    bool write;
    const char* problem;  // nullptr: a request
    int address = 0, reg = 0, count = 0;
    Bytes data = {};
  } cases[] = {
      {{"55", "08", "1", "", "03"}, true, nullptr, 0x55, 0x08, 1, {0x03}},
      {{"0x50", "0X1f", "32", "", ""}, false, nullptr, 0x50, 0x1F, 32},
      {{"7F", "FF", "3", "", " 1\t02  ff "}, true, nullptr, 0x7F, 0xFF, 3, {0x01, 0x02, 0xFF}},
      // The device address is 7-bit; nothing may be cut to fit.
      {{"80", "00", "1", "", ""}, false, "the device address must be hexadecimal, 00 to 7F (got '80')"},
      {{"", "00", "1", "", ""}, false, "the device address must be hexadecimal, 00 to 7F (got '')"},
      {{"zz", "00", "1", "", ""}, false, "the device address must be hexadecimal"},
      {{"50", "1FF", "1", "", ""}, false, "the register must be hexadecimal, 00 to FF (got '1FF')"},
      {{"50", "1 0", "1", "", ""}, false, "the register must be hexadecimal"},
      {{"50", "00", "0", "", ""}, false, "# bytes must be a number from 1 to 32 (got '0')"},
      {{"50", "00", "33", "", ""}, false, "# bytes must be a number from 1 to 32 (got '33')"},
      {{"50", "00", "2x", "", ""}, false, "# bytes must be a number from 1 to 32"},
      // Write data: every byte hexadecimal, exactly as many as "# bytes" says, never cut short.
      {{"50", "00", "2", "", "50zz"}, true, "write data byte 1 must be hexadecimal, 00 to FF (got '50zz')"},
      {{"50", "00", "1", "", "q"}, true, "write data byte 1 must be hexadecimal, 00 to FF (got 'q')"},
      {{"50", "00", "2", "", "11 100"}, true, "write data byte 2 must be hexadecimal, 00 to FF (got '100')"},
      {{"50", "00", "3", "", "11 22"}, true, "the write data holds 2 bytes, but # bytes is 3"},
      {{"50", "00", "1", "", ""}, true, "the write data holds 0 bytes, but # bytes is 1"},
      {{"50", "00", "11", "", "1 2 3 4 5 6 7 8 9 A B"}, true, nullptr, 0x50, 0, 11,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields.deviceAddress + " " + c.fields.registerAddress + " #" + c.fields.byteCount +
                 " [" + c.fields.writeData + "]");
    std::string problem;
    const auto r = checkI2cToolFields(c.fields, c.write, problem);
    if (c.problem) {
      EXPECT_FALSE(r.has_value());
      // rfind at position 0 is a prefix test, so a case may give only the start of the message.
      EXPECT_EQ(problem.rfind(c.problem, 0), 0u) << problem;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << problem;
    EXPECT_EQ(r->address, c.address);
    EXPECT_EQ(r->reg, c.reg);
    EXPECT_EQ(r->count, c.count);
    EXPECT_EQ(r->data, c.data);
  }
  // Thirty-two bytes fill one transfer; the field is not cut to a length.
  std::string all;
  // Each byte is followed by a space, including the last one; whitespace around and between bytes
  // is accepted, as long as the count matches exactly.
  for (int i = 0; i < 32; ++i) all += "A5 ";
  std::string problem;
  const auto full = checkI2cToolFields({"50", "00", "32", "", all}, true, problem);
  ASSERT_TRUE(full.has_value()) << problem;
  EXPECT_EQ(full->data, Bytes(32, 0xA5));

  const uint8_t read[] = {0x12, 0xAB, 0x0F};
  // Each byte is two upper-case hex digits and a space, the last byte included.
  EXPECT_EQ(formatReadData(read, 3), "12 AB 0F ");
  EXPECT_EQ(formatHexField(0x5), "05");
}

class I2cTool : public tarvix::test::EmulatorTest {};

TEST_F(I2cTool, ReadShowsTheBytesOrNothingWithoutAnAnswer) {
  auto c = bind();
  // Three bytes of the EDID at 0x50 get known values, so the read has something to show.
  auto image = *dev()->edid(0x50);
  image[0x10] = 0x12;
  image[0x11] = 0xAB;
  image[0x12] = 0x0F;
  ASSERT_TRUE(dev()->setEdid(0x50, image));

  I2cToolFields f{"0x50", "10", "3", "", ""};
  std::string problem;
  const auto request = checkI2cToolFields(f, false, problem);
  ASSERT_TRUE(request.has_value()) << problem;
  ASSERT_TRUE(i2cToolRead(c.get(), *request, f));
  EXPECT_EQ(f.readData, "12 AB 0F ");
  // A successful read writes the address fields back in canonical form, so 0x50 becomes 50.
  EXPECT_EQ(f.deviceAddress, "50");
  EXPECT_EQ(f.registerAddress, "10");

  // Zeros from a read that got no answer would look like the device's bytes.
  c->SetOpen(false);
  // The field is filled beforehand so the test shows a failed read clears it instead of keeping
  // old text.
  f.readData = "12 AB 0F ";
  EXPECT_FALSE(i2cToolRead(c.get(), *request, f));
  EXPECT_EQ(f.readData, "");
}

TEST_F(I2cTool, WriteSendsTheCheckedBytes) {
  auto c = bind();
  std::string problem;
  const auto request = checkI2cToolFields({"50", "20", "2", "", "11  22"}, true, problem);
  ASSERT_TRUE(request.has_value()) << problem;
  // Clearing the traffic first leaves only this write among the sent reports.
  dev()->clearTraffic();
  EXPECT_TRUE(i2cToolWrite(c.get(), *request));
  const auto sent = sentReports();
  ASSERT_EQ(sent.size(), 1u);
  // Report 0x0B, the address, the register, a count of 2, then the two bytes parsed from "11  22".
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 6), (Bytes{0x0B, 0x50, 0x20, 2, 0x11, 0x22}));
  EXPECT_EQ((*dev()->edid(0x50))[0x20], 0x11);
  EXPECT_EQ((*dev()->edid(0x50))[0x21], 0x22);

  tarvix::emu::DeviceFaults refuse;
  // Device 1 now refuses report 0x0B, so the same write must report failure.
  refuse.refusedReports = {0x0B};
  emulator.setFaults(1, refuse);
  EXPECT_FALSE(i2cToolWrite(c.get(), *request));
}

}  // namespace
