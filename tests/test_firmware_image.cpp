// Firmware image files without a device: naming rules, the pre-start check, the header scan
// and where an image lands in the flash.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "maintenance/FirmwareImage.h"
#include "maintenance/FlashPlan.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace tarvix::maint;
using Bytes = std::vector<uint8_t>;
using tarvix::test::TempDir;

namespace {

const Bytes kImgHead = {0x43, 0x59, 0x1C, 0xB0, 0, 0, 0, 0};
const Bytes kBitHead = {0xFF, 0x00, 0x00, 0x00, 0, 0, 0, 0};

std::vector<fs::path> realImages() {
  std::vector<fs::path> out;
  for (const char* dir : {"/real/fpga", "/real/fx3"})
    for (const auto& e : fs::directory_iterator(std::string(TARVIX_TESTDATA_DIR) + dir))
      out.push_back(e.path());
  return out;
}

TEST(FirmwareImagePath, KindFollowsTheUpperCasedName) {
  struct Case {
    const char* path;
    bool image;
    ImageKind kind;
  } cases[] = {
      {"update.img", true, ImageKind::Img},  {"Fpga.Bit", true, ImageKind::Bit},
      {"fw.bit.img", true, ImageKind::Bit},  {"/a/B.IMG", true, ImageKind::Img},
      {"edid.bin", false, ImageKind::Img},   {"firmware", false, ImageKind::Img},
      {"fw.img.bak", false, ImageKind::Img}, {"img", false, ImageKind::Img},
      {"x.bit.bin", false, ImageKind::Bit},
  };
  for (const Case& c : cases) {
    const ImagePathClass got = classifyImagePath(c.path);
    EXPECT_EQ(got.isImagePath, c.image) << c.path;
    if (c.image) {
      EXPECT_EQ(got.kind, c.kind) << c.path;
    }
  }
}

TEST(FirmwareImageCheck, SignatureAndLengthDecide) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
  } cases[] = {
      {"update.img", kImgHead, true},
      {"lower.img", {0x63, 0x79, 0, 0, 0, 0, 0, 0}, false},  // lower-case c y
      {"Fpga.Bit", kBitHead, true},
      {"fpga.bit", kImgHead, false},
      {"fw.bit.img", kBitHead, true},  // classified as BIT
      {"fw2.bit.img", kImgHead, false},
      {"seven.bit", {0xFF, 0x00, 0, 0, 0, 0, 0}, false},
      {"eight.bit", {0xFF, 0x00, 0, 0, 0, 0, 0, 0}, true},
      {"empty.img", {}, false},
      {"edid.bin", kImgHead, false},
  };
  for (const Case& c : cases) {
    const std::string p = dir.file(c.name, c.bytes);
    EXPECT_EQ(CheckImageFile(p.c_str()), c.ok) << c.name;
  }
  EXPECT_FALSE(CheckImageFile(nullptr));
}

TEST(FirmwareImageCheck, RefusalsTheUserCannotSeeAreExplainedInTheLog) {
  TempDir dir;
  std::mutex m;
  std::vector<std::string> lines;
  tarvix::setLogObserver([&](tarvix::LogKind, std::string_view l) {
    std::lock_guard lock(m);
    lines.emplace_back(l);
  });
  const std::string missing = (dir.path() / "missing.img").string();
  EXPECT_FALSE(CheckImageFile(missing.c_str()));
  const std::string big = dir.sized("big.img", kImgHead, 16 * 1024 * 1024);
  EXPECT_FALSE(CheckImageFile(big.c_str()));
  tarvix::setLogObserver(nullptr);

  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(missing), std::string::npos);
  EXPECT_NE(lines[0].find("No such file"), std::string::npos);
  EXPECT_NE(lines[1].find("16777216 bytes"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("at most 16777215 bytes"), std::string::npos) << lines[1];
}

TEST(FirmwareImageCheck, PathsLongerThan260BytesWork) {
  TempDir dir;
  fs::path deep = dir.path();
  for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  fs::create_directories(deep);
  const std::string p = (deep / "update.img").string();
  ASSERT_GT(p.size(), 300u);
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(kImgHead.data()), 8);
  EXPECT_TRUE(CheckImageFile(p.c_str()));
  FileFingerprint f;
  EXPECT_TRUE(lastCheckedFingerprint(p, f));
  EXPECT_EQ(f.size, 8u);
}

TEST(FirmwareImageCheck, EveryRealImagePasses) {
  const auto files = realImages();
  ASSERT_EQ(files.size(), 6u);
  for (const fs::path& p : files) {
    EXPECT_TRUE(CheckImageFile(p.c_str())) << p;
    if (classifyImagePath(p.string()).kind == ImageKind::Bit) {
      uint32_t total = 0;
      EXPECT_TRUE(parseFpgaFileHeader(p.c_str(), &total)) << p;
      EXPECT_EQ(total, fs::file_size(p)) << p;
    }
  }
}

TEST(FpgaHeaderScan, FindsTheMarkerOnlyWhereItFits) {
  const Bytes marker = {0xFF, 0xFF, 0xFF, 0xBD, 0xB3};
  auto withMarkerAt = [&](size_t at, size_t length) {
    Bytes b(length, 0x11);
    b[0] = 0xFF;
    b[1] = 0x00;
    std::copy(marker.begin(), marker.end(), b.begin() + static_cast<long>(at));
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    bool found;
  } cases[] = {
      {"right after the first two bytes", withMarkerAt(2, 9), true},
      {"last place it is looked for (L - 7)", withMarkerAt(13, 20), true},
      {"starting at L - 6", withMarkerAt(14, 20), false},
      {"eight bytes only", {0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xBD, 0xB3, 0x00}, false},
      {"no marker", Bytes(64, 0x22), false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string p = dir.file("x.bit", c.bytes);
    uint32_t total = 0;
    EXPECT_EQ(parseFpgaFileHeader(p.c_str(), &total), c.found) << c.name;
    EXPECT_EQ(total, c.bytes.size()) << c.name << ": the announced size is the file's length";
  }
}

TEST(FlashPlacement, ArithmeticOfTheProtocol) {
  struct Case {
    const char* name;
    ImageKind kind;
    uint64_t length;
    uint32_t firstSector, sectors;
    uint32_t firstDataPage;
    uint64_t records;
    uint32_t lastBytes;
  } cases[] = {
      {"70000-byte IMG", ImageKind::Img, 70000, 0, 2, 0, 274, 112},
      {"65280-byte BIT", ImageKind::Bit, 65280, 4, 2, 0x401, 255, 256},
      {"exactly 64 KiB IMG", ImageKind::Img, 65536, 0, 2, 0, 256, 256},
      {"582369-byte BIT", ImageKind::Bit, 582369, 4, 9, 0x401, 2275, 225},
  };
  for (const Case& c : cases) {
    const FlashPlan p = planFlash(c.kind, c.length);
    EXPECT_TRUE(p.fits) << c.name;
    EXPECT_EQ(p.startSector, c.firstSector) << c.name;
    EXPECT_EQ(p.sectorCount, c.sectors) << c.name;
    EXPECT_EQ(p.firstDataPage, c.firstDataPage) << c.name;
    EXPECT_EQ(p.pageRecords, c.records) << c.name;
    EXPECT_EQ(p.lastRecordBytes, c.lastBytes) << c.name;
  }
}

TEST(FlashPlacement, ImagesFitUpToTheLastPageAndSectorNumber) {
  // BIT: the sector number (one byte) binds one byte before the page index does.
  struct Case {
    ImageKind kind;
    uint64_t length;
    bool fits;
  } cases[] = {
      {ImageKind::Img, 16777215, true},        {ImageKind::Img, 16777216, false},
      {ImageKind::Bit, 16514815, true},        {ImageKind::Bit, 16514816, false},
      {ImageKind::Bit, 0x100000000ull, false},
  };
  for (const Case& c : cases) {
    const FlashPlan p = planFlash(c.kind, c.length);
    EXPECT_EQ(p.fits, c.fits) << c.length;
    if (p.fits) {
      EXPECT_LE(p.lastSector(), 0xFFu);
      EXPECT_LE(p.lastDataPage(), 0xFFFFu);
    }
  }
  EXPECT_EQ(planFlashAt(ImageKind::Img, 0x1000000, 8).fits, false);
}

}  // namespace
