// EDID files and the EDID memories of the device: the file rules, which memory each input
// uses, and writes that are verified by reading back.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "maintenance/EdidTools.h"
#include "link/ProtocolWait.h"
#include "support/EmulatorFixture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace tarvix;
using namespace tarvix::maint;
using tarvix::link::setProtocolWait;
using Bytes = std::vector<uint8_t>;
using tarvix::test::TempDir;

namespace {

// Every EDID block 0 begins with these eight header bytes, and the file cases below are built from
// it.
const Bytes kHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Installed as the protocol wait for the memory tests so the pauses between bridge reports cost no
// time; the argument is ignored.
void noWait(int) {}

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty vector, because
// the stream's buffer hands out nothing.
Bytes fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Directory order is unspecified, so the paths are sorted. The round-trip test depends on a fixed
// order to give each file a port by index, and on the count of 11.
std::vector<fs::path> realEdids() {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(std::string(TARVIX_TESTDATA_DIR) + "/real/edid"))
    out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(EdidFile, CheckLooksAtTheNameSizeHeaderAndExtensionCount) {
  TempDir dir;
  Bytes standard = kHeader;
  // Growing to 128 bytes fills offsets 8..127 with 0x11. Offset 126 (0x7E) is the extension count,
  // so setting it to 0 makes a lone block 0.
  standard.resize(128, 0x11);
  standard[126] = 0;
  Bytes full = standard;
  full.resize(256, 0x22);
  // A 256-byte image whose count of 1 matches its one extension block.
  full[126] = 1;
  Bytes tooManyExtensions = full;
  // Announces 2 extensions while holding only 1, so the check reports it but it may be forced.
  tooManyExtensions[126] = 2;
  Bytes halfWithExtension = standard;
  halfWithExtension[126] = 1;
  Bytes noHeader = standard;
  // Unlike the all-zero case, this starts 01 00. It therefore gets the header message and is
  // forcible, while a 00 00 start is called empty and cannot be forced.
  noHeader[0] = 0x01;
  noHeader[1] = 0x00;
  // ok is what CheckEdidFile returns. forcible and problem come from inspectEdidFile, and an empty
  // problem skips inspection. That includes the .txt names, which fail only on their extension;
  // EDID.BIN passing shows the extension match ignores case.
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
    bool forcible;
    const char* problem;
  } cases[] = {
      {"edid.bin", standard, true, false, ""},
      {"EDID.BIN", full, true, false, ""},
      {"zeros.bin", Bytes(256, 0), false, false, "starts 00 00: it holds no EDID"},
      {"no-header.bin", noHeader, false, true,
       "does not start with the EDID header: expected 00 FF FF FF FF FF FF 00 at offset 0, found "
       "01 00 FF FF FF FF FF 00"},
      {"two-extensions.bin", tooManyExtensions, false, true,
       "announces 2 extension blocks at offset 0x7E, but its 256 bytes hold 1"},
      {"half-with-extension.bin", halfWithExtension, false, true,
       "announces 1 extension block at offset 0x7E, but its 128 bytes hold 0"},
      {"eight.bin", {0x01, 0x00, 0, 0, 0, 0, 0, 0}, false, false,
       "is 8 bytes; an EDID file is 128 or 256 bytes"},
      {"long.bin", Bytes(300, 0x42), false, false, "is 300 bytes; an EDID file is 128 or 256 bytes"},
      {"edid.txt", standard, false, false, ""},
      {"edid.bin.txt", standard, false, false, ""},
  };
  for (const Case& c : cases) {
    const std::string p = dir.file(c.name, c.bytes);
    EXPECT_EQ(CheckEdidFile(p.c_str()), c.ok) << c.name;
    if (*c.problem == '\0') continue;
    const EdidFileCheck r = inspectEdidFile(p);
    EXPECT_EQ(r.forcible, c.forcible) << c.name;
    // Each problem text is the file path, a space, then the case's reason.
    EXPECT_EQ(r.problem, p + " " + c.problem) << c.name;
  }
  EXPECT_FALSE(CheckEdidFile("/nonexistent/edid.bin"));
  EXPECT_EQ(inspectEdidFile("/nonexistent/edid.bin").problem,
            "cannot open /nonexistent/edid.bin: No such file or directory");
  // The samples include files with bad block-1 checksums. They all pass, so a checksum is not part
  // of this check.
  for (const fs::path& p : realEdids()) EXPECT_TRUE(CheckEdidFile(p.c_str())) << p;
}

// Neither the check nor the load may wait on a FIFO named like an EDID file.
TEST(EdidFile, OnlyRegularFilesAreRead) {
  TempDir dir;
  const std::string fifo = (dir.path() / "x.bin").string();
  // A FIFO with no writer blocks a reader on open, so this test would hang if either function
  // opened it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(inspectEdidFile(fifo).problem, fifo + " is a FIFO, not a regular file");
  EXPECT_FALSE(CheckEdidFile(fifo.c_str()));
  uint8_t block[256] = {};
  EXPECT_FALSE(loadEdidFile(fifo, block));
  // A directory with an EDID-like name gets its own reason text.
  fs::create_directory(dir.path() / "d.bin");
  const std::string d = (dir.path() / "d.bin").string();
  EXPECT_EQ(inspectEdidFile(d).problem, d + " is a directory, not a regular file");
}

TEST(EdidFile, LoadingPadsShortFilesAndIgnoresTheRest) {
  TempDir dir;
  uint8_t block[256];
  // 0xEE marks untouched bytes, so padding and untouched regions can be told apart.
  std::fill(std::begin(block), std::end(block), 0xEE);
  const Bytes half =
      fileBytes(std::string(TARVIX_TESTDATA_DIR) + "/real/edid/dell_e178wfp_vga_128.bin");
  // A 128-byte file fills the first half. The second half becomes zeros rather than keeping 0xEE.
  ASSERT_TRUE(loadEdidFile(dir.file("half.bin", half), block));
  EXPECT_EQ(Bytes(block, block + 128), half);
  EXPECT_EQ(Bytes(block + 128, block + 256), Bytes(128, 0x00));

  Bytes longer(300, 0x42);
  // The load takes the first 256 of 300 bytes and does not apply the check's size rule, which
  // refuses this same content.
  ASSERT_TRUE(loadEdidFile(dir.file("long.bin", longer), block));
  EXPECT_EQ(Bytes(block, block + 256), Bytes(256, 0x42));

  std::fill(std::begin(block), std::end(block), 0xEE);
  EXPECT_FALSE(loadEdidFile("/nonexistent/x.bin", block));
  // A failed open leaves the buffer as it was.
  EXPECT_EQ(block[0], 0xEE);
}

TEST(EdidFile, DisplayTextIsEightLinesOf32Groups) {
  uint8_t block[256];
  for (int i = 0; i < 256; ++i) block[i] = static_cast<uint8_t>(i);
  const std::string text = edidDisplayText(block);
  // Each byte prints as " XX " (4 chars) and each of the 8 lines ends in "\r\n": 256*4 + 8*2 =
  // 1040.
  EXPECT_EQ(text.size(), 256u * 4 + 8 * 2);
  EXPECT_EQ(text.substr(0, 12), " 00  01  02 ");
  // Offset 124 is the 32nd group, byte 0x1F, which closes the first line.
  EXPECT_EQ(text.substr(31 * 4, 6), " 1F \r\n");
  EXPECT_EQ(text.substr(text.size() - 6), " FF \r\n");
}

TEST(EdidFile, DecodeLineOfRealEdids) {
  // block1Valid is only compared when the file has an extension block.
  struct Case {
    const char* file;
    const char* manufacturer;
    int extensions;
    bool block1Valid;
  } cases[] = {
      {"dell_e178wfp_vga_128.bin", "DEL", 0, true},
      {"lg_oled_c9_hdmi_256.bin", "GSM", 1, true},
      {"lg_37lg5000_hdmi_badcsum_256.bin", "GSM", 1, false},
      {"panasonic_tv_hdmi_badcsum_ffpad_256.bin", "MEI", 1, false},
      {"apple_cinemahd30_dvi_256.bin", "APP", 1, true},
  };
  for (const Case& c : cases) {
    uint8_t block[256] = {};
    ASSERT_TRUE(loadEdidFile(std::string(TARVIX_TESTDATA_DIR) + "/real/edid/" + c.file, block));
    const EdidSummary s = summarizeEdid(block);
    EXPECT_TRUE(s.standardHeader) << c.file;
    EXPECT_EQ(s.manufacturer, c.manufacturer) << c.file;
    EXPECT_EQ(s.extensionCount, c.extensions) << c.file;
    // Block 0's checksum is valid in every sample; the bad checksums are all in block 1.
    EXPECT_TRUE(s.checksumValid[0]) << c.file;
    EXPECT_EQ(s.blockInUse[1], c.extensions > 0) << c.file;
    if (c.extensions > 0) {
      EXPECT_EQ(s.checksumValid[1], c.block1Valid) << c.file;
    }
  }
  uint8_t block[256] = {};
  ASSERT_TRUE(loadEdidFile(
      std::string(TARVIX_TESTDATA_DIR) + "/real/edid/lg_37lg5000_hdmi_badcsum_256.bin", block));
  // The decoded line lists manufacturer, product code in hex, each block's checksum state and the
  // extension count.
  EXPECT_EQ(edidDecodeLine(summarizeEdid(block)),
            "manufacturer GSM, product code 0x75F2, block 0 checksum valid, block 1 checksum "
            "invalid, 1 extension");
}

// The table fixes which memory address each port uses for a vendor and product. For example,
// 0xCB7B/0x0001 sends VGA to 0x53 but HDMI to 0x54, while 0x2E4C/0x0151 uses 0x50 for both VGA and
// HDMI.
TEST(EdidAddress, RulesApplyInOrder) {
  struct Case {
    int port;
    int32_t vid, pid;
    uint8_t address;
  } cases[] = {
      {kEdidVga, 0xCB7B, 0x0001, 0x53},  {kEdidVga, 0x2E4C, 0xE26F, 0x54},
      {kEdidVga, 0x2E4C, 0xB740, 0x57},  {kEdidVga, 0x9FCD, 0x0001, 0x54},
      {kEdidVga, 0xCB7B, 0xE26F, 0x57},  {kEdidVga, 0x2E4C, 0x0151, 0x50},
      {kEdidHdmi, 0xCB7B, 0x0001, 0x54}, {kEdidHdmi, 0xCB7B, 0xCE43, 0x50},
      {kEdidHdmi, 0x2E4C, 0xDA5D, 0x54}, {kEdidHdmi, 0x2E4C, 0x0151, 0x50},
      {kEdidDvi, 0xCB7B, 0xDA5D, 0x50},  {kEdidDvi, 0x9FCD, 0xB740, 0x50},
  };
  for (const Case& c : cases)
    EXPECT_EQ(edidI2cAddress(c.port, c.vid, c.pid), c.address)
        << "port " << c.port << std::hex << " vid " << c.vid << " pid " << c.pid;
}

// SetUp installs the no-op wait after the base setup. TearDown clears it before the base teardown,
// so later tests do not inherit it.
class EdidMemory : public tarvix::test::EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    setProtocolWait(&noWait);
  }
  void TearDown() override {
    setProtocolWait(nullptr);
    EmulatorTest::TearDown();
  }
  // Copies the emulator's EDID image at an I2C address, or returns empty when the device has none
  // there.
  Bytes memory(uint8_t address) {
    auto image = dev()->edid(address);
    return image ? Bytes(image->begin(), image->end()) : Bytes{};
  }
};

TEST_F(EdidMemory, RealEdidsRoundTripThroughEveryPort) {
  // A model whose VGA memory sits apart from the HDMI one: VGA at 0x53, HDMI at 0x54.
  tarvix::emu::DeviceIdentity id;
  id.vendorId = 0xCB7B;
  id.productId = 0x0A5B;
  emulator.setIdentity(1, id);
  // Binds to the device whose identity was just set to 0xCB7B/0x0A5B.
  auto c = bind(0, 0xCB7B, 0x0A5B);
  captureLines();
  const struct {
    int port;
    uint8_t address;
  } ports[] = {{kEdidHdmi, 0x54}, {kEdidVga, 0x53}, {kEdidDvi, 0x50}};
  const auto files = realEdids();
  // With 11 files, i % 3 gives HDMI files 0,3,6,9, VGA files 1,4,7,10 and DVI files 2,5,8, so
  // every port is written more than once.
  ASSERT_EQ(files.size(), 11u);
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& port = ports[i % 3];
    SCOPED_TRACE(files[i].filename().string() + " on port " + std::to_string(port.port));
    ASSERT_TRUE(CheckEdidFile(files[i].c_str()));
    uint8_t block[256];
    ASSERT_TRUE(loadEdidFile(files[i], block));
    // The C entry point returns 1 on success.
    ASSERT_EQ(TXUVC_UPDATE_EDID_DATA(c.get(), block, port.port), 1);
    // The whole 256-byte buffer is compared, so a 128-byte file is stored together with the zero
    // padding the load added.
    EXPECT_EQ(memory(port.address), Bytes(block, block + 256));
    uint8_t back[256];
    ASSERT_TRUE(readEdidForDisplay(c.get(), port.port, back));
    EXPECT_EQ(Bytes(back, back + 256), Bytes(block, block + 256));
  }
  EXPECT_TRUE(sawLine("Success to read EDID !"));
}

TEST_F(EdidMemory, AWriteThatIsNotStoredFailsAtTheFirstDifferingOffset) {
  captureLines();
  auto c = bind();
  // On this default-bound device, HDMI writes reach the memory at 0x50, and it starts out full.
  const Bytes before = memory(0x50);
  ASSERT_EQ(before.size(), 256u);
  uint8_t block[256];
  std::copy(before.begin(), before.end(), block);
  block[0x42] ^= 0x5A;
  // Two bytes differ, but the result names only the lower offset, 0x42.
  block[0x90] ^= 0x01;
  auto faults = dev()->faults();
  // With this fault, writes are accepted on the wire but the memory keeps its old bytes.
  faults.writesNotStored = true;
  emulator.setFaults(1, faults);

  const EdidWriteResult r = updateEdid(c.get(), block, kEdidHdmi);
  EXPECT_TRUE(r.probeAnswered);
  EXPECT_EQ(r.firstDifference, 0x42);
  EXPECT_EQ(r.wrote, block[0x42]);
  // Nothing was stored, so the read-back is the byte from before the write.
  EXPECT_EQ(r.readBack, before[0x42]);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(TXUVC_UPDATE_EDID_DATA(c.get(), block, kEdidHdmi), 0);
  // Both the C entry point and the member function report the failed verification as 0.
  EXPECT_EQ(c->WriteEdidBlock(block, kEdidHdmi), 0);
  char expected[128];
  std::snprintf(expected, sizeof expected,
                "WriteEdidBlock : read-back differs from the written data at offset 0x42 "
                "(wrote %02X, read %02X)",
                block[0x42], before[0x42]);
  EXPECT_TRUE(sawLine(expected));
}

TEST_F(EdidMemory, NothingIsSentWithoutAnOpenConnectionOrAnAnsweringBridge) {
  auto c = bind();
  captureLines();
  uint8_t block[256];
  std::fill(std::begin(block), std::end(block), 0xEE);

  c->SetOpen(false);
  // Clearing the traffic log means any later report would have come from these calls.
  dev()->clearTraffic();
  EXPECT_EQ(TXUVC_UPDATE_EDID_DATA(c.get(), block, kEdidHdmi), 0);
  EXPECT_EQ(c->ReadEdidBlock(block, kEdidHdmi), 0);
  EXPECT_TRUE(dev()->traffic().reports.empty());
  // A null connection is refused as well.
  EXPECT_EQ(TXUVC_UPDATE_EDID_DATA(nullptr, block, kEdidHdmi), 0);

  c->SetOpen(true);
  auto faults = dev()->faults();
  // 0x0A is the input report that carries a bridge read's reply, so the probe is never answered.
  faults.refusedReports = {0x0A};  // the reply never comes
  emulator.setFaults(1, faults);
  dev()->clearTraffic();
  EXPECT_EQ(c->ReadEdidBlock(block, kEdidVga), 0);
  EXPECT_EQ(block[0], 0xEE) << "a failed probe leaves the buffer as it was";
  EXPECT_EQ(TXUVC_UPDATE_EDID_DATA(c.get(), block, kEdidDvi), 0);
  // 0x0B is the bridge write report; none may appear once the probe has failed.
  for (const auto& r : dev()->traffic().reports)
    EXPECT_NE(r.bytes[0], 0x0B) << "wrote after a failed probe";

  uint8_t shown[256];
  EXPECT_FALSE(readEdidForDisplay(c.get(), kEdidHdmi, shown));
  EXPECT_TRUE(sawLine("Fail to read EDID !"));
  // shown was never initialised, yet it displays as 256 zeros. A failed display read therefore
  // fills the buffer with zeros.
  EXPECT_EQ(edidDisplayText(shown), edidDisplayText(std::vector<uint8_t>(256, 0).data()));
}

}  // namespace
