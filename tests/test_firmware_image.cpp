// Firmware image files without a device: naming rules, the pre-start check, the header scan
// and where an image lands in the flash.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "maintenance/FirmwareImage.h"
#include "support/CliRunner.h"
#include "maintenance/FlashPlan.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace tarvix::maint;
using Bytes = std::vector<uint8_t>;
using tarvix::test::TempDir;

namespace {

// Checks firmware image files on disk without a device. It covers how a path's name picks IMG or
// BIT handling, what CheckImageFile and inspectImageFile accept, refuse and log, how
// parseFpgaFileHeader finds the end of a bitstream header, and how planFlash places an image in
// sectors and page records. The helpers build images byte by byte, so each case can damage one
// known offset, and TempDir holds the files the tests write. kImgHead is the four bytes every
// built boot image starts with, followed by four zero bytes.
const Bytes kImgHead = {0x43, 0x59, 0x1C, 0xB0, 0, 0, 0, 0};

// Appends v least significant byte first, so 0x11223344 becomes 44 33 22 11; every count, address
// and checksum below is written this way.
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A controller boot image: sections of 32-bit words, the terminating section, the checksum.
Bytes bootImage(const std::vector<std::vector<uint32_t>>& sections, int checksumDelta = 0) {
  Bytes b = {0x43, 0x59, 0x1C, 0xB0};
  // Only data words are summed, not headers or the signature, and the sum wraps modulo 2^32:
  // sections {1, 2} and {0xFFFFFFFF, 5} check out as 7.
  uint32_t sum = 0;
  uint32_t address = 0x40000000;
  for (const auto& words : sections) {
    // Each section header is eight bytes, the word count and then the load address; the first
    // section loads at 0x40000000 and each later one 0x1000 higher.
    put32(b, static_cast<uint32_t>(words.size()));
    put32(b, address);
    address += 0x1000;
    for (uint32_t w : words) {
      put32(b, w);
      sum += w;
    }
  }
  // A zero count ends the list and takes eight bytes with its entry point. For one section of two
  // words, the terminator starts at 4 + 8 + 8 = 0x14 and the checksum at 0x1C.
  put32(b, 0);
  put32(b, 0x40000000);  // entry point
  // checksumDelta stores a checksum off by a known amount, so a delta of 1 on data {1, 2} gives
  // found 4 where 3 is expected.
  put32(b, sum + static_cast<uint32_t>(checksumDelta));
  return b;
}

// An FPGA bitstream: FF 00, one header field, the end-of-header marker, configuration data
// that ends with the program-done command and FF padding (`ending`).
Bytes bitstream(size_t dataBytes, const Bytes& ending = {0x5E, 0x00, 0x00, 0x00, 0xFF, 0xFF}) {
  // Bytes 2 to 4 are the one header field and bytes 5 to 9 the end-of-header marker, so
  // configuration data starts at offset 10; bitstream(2) is 10 + 2 + 6 = 18 bytes.
  Bytes b = {0xFF, 0x00, 'f', 'w', 0x00, 0xFF, 0xFF, 0xFF, 0xBD, 0xB3};
  // The 0x5A filler contains no FF, so it can never form the marker or the padding.
  b.resize(b.size() + dataBytes, 0x5A);
  b.insert(b.end(), ending.begin(), ending.end());
  return b;
}

// Takes every entry of the two real-image folders under the test data directory, with no filter by
// name.
std::vector<fs::path> realImages() {
  std::vector<fs::path> out;
  for (const char* dir : {"/real/fpga", "/real/fx3"})
    for (const auto& e : fs::directory_iterator(std::string(TARVIX_TESTDATA_DIR) + dir))
      out.push_back(e.path());
  return out;
}

// A name counts as an image only when it ends in .img or .bit, in any case. A .bit earlier in the
// name still makes it BIT, as fw.bit.img shows, while fw.img.bak and a bare img are not images.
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
  // The listed kind is compared only for names that count as images; for the others it goes
  // unchecked.
  for (const Case& c : cases) {
    const ImagePathClass got = classifyImagePath(c.path);
    EXPECT_EQ(got.isImagePath, c.image) << c.path;
    if (c.image) {
      EXPECT_EQ(got.kind, c.kind) << c.path;
    }
  }
}

// The name decides which content is wanted, so a BIT name holding a boot image fails and so does
// the reverse. Upper case matters in the signature, a bitstream start without its marker fails at
// eight bytes as at seven, and a null path is refused.
TEST(FirmwareImageCheck, SignatureAndLengthDecide) {
  TempDir dir;
  struct Case {
    const char* name;
    Bytes bytes;
    bool ok;
  } cases[] = {
      {"update.img", bootImage({{1, 2}}), true},
      {"other-layout.img", {0x43, 0x59, 0, 0, 0, 0, 0, 0}, true},  // passes with a warning
      {"lower.img", {0x63, 0x79, 0, 0, 0, 0, 0, 0}, false},  // lower-case c y
      {"Fpga.Bit", bitstream(2), true},
      {"fpga.bit", bootImage({{1, 2}}), false},
      {"fw.bit.img", bitstream(2), true},  // classified as BIT
      {"fw2.bit.img", bootImage({{1, 2}}), false},
      {"seven.bit", {0xFF, 0x00, 0, 0, 0, 0, 0}, false},
      {"eight.bit", {0xFF, 0x00, 0, 0, 0, 0, 0, 0}, false},  // no end of header
      {"empty.img", {}, false},
      {"edid.bin", bootImage({{1, 2}}), false},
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
  // The observer captures m and lines by reference, which is why it is cleared before they go out
  // of scope; the lock serializes the appends.
  tarvix::setLogObserver([&](tarvix::LogKind, std::string_view l) {
    std::lock_guard lock(m);
    lines.emplace_back(l);
  });
  const std::string missing = (dir.path() / "missing.img").string();
  EXPECT_FALSE(CheckImageFile(missing.c_str()));
  // 16 MiB is one byte over the logged limit, 16777215 = 2^24 - 1, the same largest IMG that
  // planFlash accepts further down.
  const std::string big = dir.sized("big.img", kImgHead, 16 * 1024 * 1024);
  EXPECT_FALSE(CheckImageFile(big.c_str()));
  tarvix::setLogObserver(nullptr);

  // Each refusal logs exactly one line, in the order of the calls.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(missing), std::string::npos);
  EXPECT_NE(lines[0].find("No such file"), std::string::npos);
  EXPECT_NE(lines[1].find("16777216 bytes"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("at most 16777215 bytes"), std::string::npos) << lines[1];
}

TEST(FirmwareImageCheck, PathsLongerThan260BytesWork) {
  TempDir dir;
  fs::path deep = dir.path();
  // Six folder names of 60 characters each push the path past 360 characters before the file name.
  for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
  fs::create_directories(deep);
  const std::string p = (deep / "update.img").string();
  ASSERT_GT(p.size(), 300u);
  const Bytes image = bootImage({{7}});
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<long>(image.size()));
  EXPECT_TRUE(CheckImageFile(p.c_str()));
  // lastCheckedImage returns what the check read for this path; matching the written image shows
  // that the long path was opened and read in full.
  const auto kept = lastCheckedImage(p);
  ASSERT_TRUE(kept && kept->bytes);
  EXPECT_EQ(*kept->bytes, image);
}

TEST(FirmwareImageCheck, EveryRealImagePasses) {
  const auto files = realImages();
  // A fixed count makes a missing or extra test file fail the test instead of quietly narrowing or
  // widening the check.
  ASSERT_EQ(files.size(), 6u);
  for (const fs::path& p : files) {
    EXPECT_TRUE(CheckImageFile(p.c_str())) << p;
    if (classifyImagePath(p.string()).kind == ImageKind::Bit) {
      uint32_t total = 0;
      // For BIT images the header scan must also succeed, and it reports the whole file's length
      // as the total.
      EXPECT_TRUE(parseFpgaFileHeader(p.c_str(), &total)) << p;
      EXPECT_EQ(total, fs::file_size(p)) << p;
    }
  }
}

// Broken images are refused before anything is erased, naming what is wrong where.
TEST(FirmwareImageContent, BrokenImagesAreRefusedWithOffsetExpectedAndFound) {
  // Three data words are 12 bytes, plus 8 for the terminator and 4 for the checksum: 24 bytes
  // after the section header, while the patched count of 9 words declares 36.
  Bytes past = bootImage({{1, 2, 3}});
  past[4] = 9;  // section 1 now declares 9 words
  Bytes noTerminator = bootImage({{1, 2}});
  // Dropping 12 bytes removes both the terminating section and the checksum, leaving 20 bytes, so
  // the list ends at 0x14.
  noTerminator.resize(noTerminator.size() - 12);
  Bytes noChecksum = bootImage({{1, 2}});
  noChecksum.resize(noChecksum.size() - 4);
  // The marker ends exactly at the file's end, offset 10, with no data behind it.
  Bytes markerOnly = bitstream(0, {});
  Bytes cut = tarvix::test::fileBytes(std::string(TARVIX_TESTDATA_DIR) +
                                      "/real/fpga/ecp5_12f_diamond.bit");
  // 5000 is 0x1388, the end offset named in the expected message.
  cut.resize(5000);
  struct Case {
    const char* name;
    ImageKind kind;
    Bytes bytes;
    const char* problem;  // nullptr: passes
  } cases[] = {
      {"boot image", ImageKind::Img, bootImage({{1, 2}, {0xFFFFFFFF, 5}}), nullptr},
      {"only the terminating section", ImageKind::Img, bootImage({}), nullptr},
      {"wrong checksum", ImageKind::Img, bootImage({{1, 2}}, 1),
       "has a wrong checksum at offset 0x1C: expected 00000003, found 00000004"},
      {"section past the end", ImageKind::Img, past,
       "section 1 at offset 0x4 (address 0x40000000) declares 36 bytes of data, but only 24 "
       "follow"},
      {"8-byte boot image", ImageKind::Img, {0x43, 0x59, 0x1C, 0xB0, 1, 0, 0, 0},
       "ends inside the section list: expected the header of section 1 (8 bytes) or the "
       "terminating section at offset 0x4, found 4 bytes"},
      {"no terminating section", ImageKind::Img, noTerminator,
       "ends inside the section list: expected the header of section 2 (8 bytes) or the "
       "terminating section at offset 0x14, found 0 bytes"},
      {"no checksum", ImageKind::Img, noChecksum,
       "has no checksum: expected 4 bytes after the terminating section at offset 0x1C, found 0"},
      {"bitstream", ImageKind::Bit, bitstream(2), nullptr},
      {"20 bytes without a marker", ImageKind::Bit, Bytes{0xFF, 0x00, 'a', 0, 0, 0, 0, 0, 0, 0,
                                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "has no end of header: expected the marker FF FF FF BD B3 followed by configuration data "
       "between offset 0x2 and the end (0x14), found none"},
      {"marker without data behind it", ImageKind::Bit, markerOnly, "has no end of header"},
      {"bitstream ending right after its last command", ImageKind::Bit, bitstream(2, {0x5E, 0, 0, 0}),
       nullptr},
      {"real bitstream cut to 5,000 bytes", ImageKind::Bit, cut,
       "ends before its bitstream does: expected the program-done command 5E 00 00 00 (then "
       "only FF padding) at the end of the configuration data, offset 0x152 to 0x1388"},
      {"bytes after the last command", ImageKind::Bit, bitstream(2, {0x5E, 0, 0, 0, 0xFF, 0x01}),
       "ends before its bitstream does"},
      {"data without the last command", ImageKind::Bit, bitstream(8, {0xFF, 0xFF}),
       "ends before its bitstream does"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // The content checks take bytes rather than a path, so the kind comes from the case and not
    // from a name.
    const ImageContentCheck r = c.kind == ImageKind::Bit
                                    ? checkFpgaImage(c.bytes.data(), c.bytes.size())
                                    : checkControllerImage(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(r.ok, c.problem == nullptr) << c.name << ": " << r.problem;
    if (c.problem) {
      EXPECT_NE(r.problem.find(c.problem), std::string::npos) << c.name << ": " << r.problem;
    }
    // The check every caller uses says the same and offers no plan to erase by.
    const std::string p = dir.file(c.kind == ImageKind::Bit ? "x.bit" : "x.img", c.bytes);
    const ImageInspection file = inspectImageFile(p);
    EXPECT_EQ(file.verdict == ImageVerdict::Ok, c.problem == nullptr) << c.name;
    EXPECT_EQ(CheckImageFile(p.c_str()), c.problem == nullptr) << c.name;
    if (c.problem) {
      EXPECT_EQ(file.verdict, ImageVerdict::BadContent) << c.name;
      // reason(p) puts the path and a space in front of the problem text from the content check.
      EXPECT_NE(file.reason(p).find(p + " " + c.problem), std::string::npos) << file.reason(p);
    }
  }
  // The first three bytes match and byte 3 (counted from zero) is 00. Such an image is accepted
  // without a content check, and the warning names the byte that differs.
  const Bytes other = {0x43, 0x59, 0x1C, 0x00, 0, 0, 0, 0};
  const ImageContentCheck unchecked = checkControllerImage(other.data(), other.size());
  EXPECT_TRUE(unchecked.ok);
  EXPECT_NE(unchecked.warning.find("byte 3 is 00, not B0"), std::string::npos);
}

// A FIFO named like an image would hang the check (and the window) forever.
TEST(FirmwareImageContent, OnlyRegularFilesAreRead) {
  TempDir dir;
  const std::string fifo = (dir.path() / "x.img").string();
  // mkfifo only creates the FIFO; opening it for reading would block until some writer opened it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir.path() / "d.bit");
  const ImageInspection r = inspectImageFile(fifo);
  EXPECT_EQ(r.verdict, ImageVerdict::NotRegular);
  EXPECT_EQ(r.reason(fifo), fifo + " is a FIFO, not a regular file");
  EXPECT_FALSE(CheckImageFile(fifo.c_str()));
  uint32_t total = 0;
  // The header scan refuses the FIFO as well, so neither entry point reads from it.
  EXPECT_FALSE(parseFpgaFileHeader(fifo.c_str(), &total));
  const std::string d = (dir.path() / "d.bit").string();
  // A directory with a BIT name gets the same refusal, worded for its type.
  EXPECT_EQ(inspectImageFile(d).reason(d), d + " is a directory, not a regular file");
}

// The marker counts only if at least two bytes follow it, so in a file of length L it may start at
// L - 7 at the latest. In 20 bytes, offset 13 is found and offset 14 is not; in 8 bytes, offset 2
// is already L - 6.
TEST(FpgaHeaderScan, FindsTheMarkerOnlyWhereItFits) {
  const Bytes marker = {0xFF, 0xFF, 0xFF, 0xBD, 0xB3};
  auto withMarkerAt = [&](size_t at, size_t length) {
    // The 0x11 filler cannot form the marker, so only the copied marker can be found.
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
    // total is set to the file's length whether or not the marker was found.
    EXPECT_EQ(total, c.bytes.size()) << c.name << ": the announced size is the file's length";
  }
}

// Page records carry 256 bytes. 70000 bytes make 273 full records plus a last one of 70000 - 273 *
// 256 = 112, and 582369 bytes make 2275 records ending with 225. IMG data starts at sector 0, page
// 0; BIT data starts at page 0x401, one after page 0x400, which holds the size record in the HID
// report tests.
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

// Both limits end at flash byte 0xFFFFFF. An IMG may be 16777215 bytes, while a BIT starts at byte
// 0x40100 (sector 4 plus one page), so it may be 0xFFFFFF - 0x40100 = 16514815. A length of 2^32
// must not wrap into one that fits.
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
  // 0x1000000 is one byte past the IMG limit, and planFlashAt refuses it too.
  EXPECT_EQ(planFlashAt(ImageKind::Img, 0x1000000, 8).fits, false);
}

}  // namespace
