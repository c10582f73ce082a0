// The raw I2C tool's fields as the maintenance window shows them, and what each button sends.

#include <gtest/gtest.h>

#include "maintenance/I2cTool.h"
#include "support/EmulatorFixture.h"

using namespace tarvix::maint;
using Bytes = std::vector<uint8_t>;

namespace {

TEST(I2cToolFields, ParsingFollowsTheWindowsRules) {
  struct Hex {
    const char* text;
    unsigned long value;
  } hex[] = {{"55", 0x55},   {"", 0},
             {"0x55", 0},    {"a0", 0xA0},
             {"1F4", 0x1F4}, {"0000000000000012", 0x1} /* only 15 characters are read */,
             {"zz", 0}};
  for (const Hex& h : hex) EXPECT_EQ(parseHexField(h.text), h.value) << h.text;

  EXPECT_EQ(parseByteCount("3"), 3);
  EXPECT_EQ(parseByteCount(""), 0);
  EXPECT_EQ(parseByteCount("9"), 9);

  struct Data {
    const char* text;
    Bytes bytes;
  } data[] = {
      {"11  22", {0x11, 0x22}},
      {" 1 2 3 ", {0x01, 0x02, 0x03}},
      {"1FF", {0xFF}},
      {"", {}},
      {"01 02 03 04 05 06 07 08 09 10 11 12",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x10, 0x01}},  // cut after 31 characters
  };
  for (const Data& d : data) EXPECT_EQ(parseWriteData(d.text), d.bytes) << d.text;

  const uint8_t read[] = {0x12, 0xAB, 0x0F};
  EXPECT_EQ(formatReadData(read, 3), "12 AB 0F ");
  EXPECT_EQ(formatHexField(0x5), "05");
}

class I2cTool : public tarvix::test::EmulatorTest {};

TEST_F(I2cTool, ReadShowsTheBytesAndTheParsedAddresses) {
  auto c = bind();
  auto image = *dev()->edid(0x50);
  image[0x10] = 0x12;
  image[0x11] = 0xAB;
  image[0x12] = 0x0F;
  ASSERT_TRUE(dev()->setEdid(0x50, image));

  I2cToolFields f{"50", "10", "3", "", ""};
  long count = 0;
  ASSERT_TRUE(i2cToolRead(c.get(), f, count));
  EXPECT_EQ(count, 3);
  EXPECT_EQ(f.readData, "12 AB 0F ");
  EXPECT_EQ(f.deviceAddress, "50");
  EXPECT_EQ(f.registerAddress, "10");

  I2cToolFields prefixed{"0x50", "10", "1", "", ""};
  ASSERT_TRUE(i2cToolRead(c.get(), prefixed, count));
  EXPECT_EQ(prefixed.deviceAddress, "00");

  I2cToolFields tooMany{"50", "10", "9", "keep", ""};
  const I2cToolFields untouched = tooMany;
  dev()->clearTraffic();
  EXPECT_FALSE(i2cToolRead(c.get(), tooMany, count));
  EXPECT_EQ(count, 9) << "the window keeps the value it took";
  EXPECT_EQ(tooMany.readData, untouched.readData);
  EXPECT_EQ(tooMany.deviceAddress, untouched.deviceAddress);
  EXPECT_TRUE(sentReports().empty());

  c->openState = 0;
  I2cToolFields closed{"50", "10", "2", "", ""};
  ASSERT_TRUE(i2cToolRead(c.get(), closed, count));
  EXPECT_EQ(closed.readData, "00 00 ");
}

TEST_F(I2cTool, WriteSendsOnlyWhenThePiecesMatchTheCount) {
  auto c = bind();
  struct Case {
    const char* device;
    const char* reg;
    const char* count;
    const char* data;
    Bytes sent;  // data bytes of the write report; empty: nothing sent
  } cases[] = {
      {"50", "20", "2", "11  22", {0x11, 0x22}},
      {"50", "20", "3", "11  22", {}},
      {"50", "20", "0", "", {}},
      {"50", "20", "9", "1 2 3 4 5 6 7 8 9", {}},
      {"150", "20", "1", "33", {}},  // cut to a byte it would reach the memory at 0x50
      {"50", "1FF", "1", "33", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.device) + " " + k.reg + " #" + k.count + " [" + k.data + "]");
    dev()->clearTraffic();
    I2cToolFields f{k.device, k.reg, k.count, "", k.data};
    long count = 0;
    EXPECT_EQ(i2cToolWrite(c.get(), f, count), !k.sent.empty());
    const auto sent = sentReports();
    if (k.sent.empty()) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0x0B);
    EXPECT_EQ(sent[0][1], 0x50);
    EXPECT_EQ(sent[0][2], 0x20);
    EXPECT_EQ(sent[0][3], k.sent.size());
    EXPECT_EQ(Bytes(sent[0].begin() + 4, sent[0].begin() + 4 + static_cast<long>(k.sent.size())),
              k.sent);
  }
  EXPECT_EQ((*dev()->edid(0x50))[0x20], 0x11);
  EXPECT_EQ((*dev()->edid(0x50))[0x21], 0x22);
}

}  // namespace
