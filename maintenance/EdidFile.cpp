/*
 * Judges, loads, prints and decodes 256-byte EDID buffers. loadEdidFile fills a caller's block
 * from a regular file. checkEdidBytes applies the content rules; inspectEdidFile runs them after
 * reading the file, and inspectEdidFileToWrite runs that only after the name rule passes.
 * summarizeEdid turns a block into an EdidSummary, which edidDecodeLine and edidChecksumWarnings
 * then render as text. None of the functions keeps state between calls.
 */
#include "maintenance/EdidFile.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/UniqueFd.h"
#include "common/text.h"
#include "common/FileReading.h"

namespace tarvix::maint {
namespace {

constexpr size_t kEdidHalf = 128;
constexpr uint8_t kStandardHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

}  // namespace

bool loadEdidFile(const std::string& path, uint8_t block[kEdidBlockBytes]) {
  std::string why;
  // openRegularFile's reason text in why is dropped; a failed open returns false before block is
  // touched.
  const UniqueFd fd(openRegularFile(path, why));
  if (!fd) return false;
  // Zero-filled first so a short file leaves 0x00 padding without needing the read count; block
  // itself is overwritten only after a successful open.
  uint8_t data[kEdidBlockBytes] = {};
  readUpTo(fd.get(), data, sizeof data);
  std::memcpy(block, data, sizeof data);
  return true;
}

EdidFileCheck checkEdidBytes(const uint8_t* data, size_t length) {
  EdidFileCheck r;
  char text[200];
  // Either block 0 alone or blocks 0 and 1; any other length, including 0, is refused before any
  // byte is read.
  if (length != kEdidHalf && length != kEdidBlockBytes) {
    std::snprintf(text, sizeof text, "is %zu bytes; an EDID file is 128 or 256 bytes", length);
    r.problem = text;
    return r;
  }
  // A memory that reads back all zeros is not an EDID whatever the user says.
  if (data[0] == 0x00 && data[1] == 0x00) {
    r.problem = "starts 00 00: it holds no EDID";
    return r;
  }
  // Set before the header and extension checks so those two failures stay forcible, while the size
  // and all-zero failures above return with it false; a full pass clears it again below.
  r.forcible = true;
  if (std::memcmp(data, kStandardHeader, sizeof kStandardHeader) != 0) {
    r.problem = "does not start with the EDID header: expected 00 FF FF FF FF FF FF 00 at offset "
                "0, found " + hexGroups(data, sizeof kStandardHeader, "%02X ");
    while (!r.problem.empty() && r.problem.back() == ' ') r.problem.pop_back();
    return r;
  }
  // Byte 126 of block 0 counts extensions; room is 0 for 128 bytes and 1 for 256. Example: 128
  // bytes announcing 1 extension give "announces 1 extension block at offset 0x7E, but its 128
  // bytes hold 0".
  const size_t extensions = data[126];
  const size_t room = length / kEdidHalf - 1;
  if (extensions > room) {
    std::snprintf(text, sizeof text,
                  "announces %zu extension block%s at offset 0x7E, but its %zu bytes hold %zu",
                  extensions, extensions == 1 ? "" : "s", length, room);
    r.problem = text;
    return r;
  }
  r.ok = true;
  r.forcible = false;
  return r;
}

bool hasEdidFileName(std::string_view path) {
  // Compares the upper-cased last four characters, so "edid.BIN" and "edid.bin" pass and "bin"
  // alone, three characters, fails.
  return path.size() >= 4 && toUpperAscii(path.substr(path.size() - 4)) == ".BIN";
}

EdidFileCheck inspectEdidFileToWrite(const std::string& path) {
  if (hasEdidFileName(path)) return inspectEdidFile(path);
  EdidFileCheck r;
  r.problem = path + " must be named *.bin";
  return r;
}

EdidFileCheck inspectEdidFile(const std::string& path) {
  EdidFileCheck r;
  std::vector<uint8_t> data;
  // Anything larger is refused by its size anyway; read a byte more to say so.
  if (!readRegularFile(path, 64 * 1024, data, r.problem)) {
    r.unreadable = true;
    return r;
  }
  r = checkEdidBytes(data.data(), data.size());
  // Only a failed check gets the path in front; an ok result keeps an empty problem.
  if (!r.ok) r.problem = path + " " + r.problem;
  return r;
}

std::string edidDisplayText(const uint8_t block[kEdidBlockBytes]) {
  std::string text;
  for (size_t line = 0; line < kEdidBlockBytes; line += 32)
    text += hexGroups(block + line, 32, " %02X ") + "\r\n";
  return text;
}

EdidSummary summarizeEdid(const uint8_t block[kEdidBlockBytes]) {
  EdidSummary s;
  s.standardHeader = std::memcmp(block, kStandardHeader, sizeof kStandardHeader) == 0;
  // Bytes 8-9: three 5-bit letters, 'A' = 1, big-endian.
  const unsigned id = static_cast<unsigned>(block[8] << 8 | block[9]);
  for (int shift : {10, 5, 0}) {
    const unsigned letter = (id >> shift) & 0x1F;
    s.manufacturer.push_back(letter >= 1 && letter <= 26 ? static_cast<char>('A' + letter - 1)
                                                         : '?');
  }
  // Low byte first: bytes 34 12 give 0x1234.
  s.productCode = static_cast<uint16_t>(block[10] | block[11] << 8);
  s.extensionCount = block[126];
  bool secondHasData = false;
  // Block b sums bytes b*128 to b*128+127 and is valid when the low byte of the sum is 0; the same
  // pass over block 1 notes whether any of its bytes is nonzero.
  for (int b = 0; b < 2; ++b) {
    unsigned sum = 0;
    for (size_t i = 0; i < kEdidHalf; ++i) {
      sum += block[b * kEdidHalf + i];
      if (b == 1 && block[kEdidHalf + i] != 0) secondHasData = true;
    }
    s.checksumValid[b] = (sum & 0xFF) == 0;
  }
  // Block 1 counts as in use when byte 126 announces an extension or it holds any nonzero byte;
  // otherwise the decode line shows it as unused and no warning covers it.
  s.blockInUse[1] = s.extensionCount > 0 || secondHasData;
  return s;
}

std::string edidDecodeLine(const EdidSummary& s) {
  char text[200];
  std::snprintf(
      text, sizeof text,
      "manufacturer %s, product code 0x%04X, block 0 checksum %s, block 1 %s, "
      "%d extension%s%s",
      s.manufacturer.c_str(), s.productCode, s.checksumValid[0] ? "valid" : "invalid",
      !s.blockInUse[1] ? "unused" : (s.checksumValid[1] ? "checksum valid" : "checksum invalid"),
      s.extensionCount, s.extensionCount == 1 ? "" : "s",
      s.standardHeader ? "" : ", no standard EDID header");
  return text;
}

std::vector<std::string> edidChecksumWarnings(const EdidSummary& s) {
  std::vector<std::string> warnings;
  // Block 0 is in use by default, so its bad checksum always warns; block 1 warns only when
  // summarizeEdid marked it in use.
  for (int b = 0; b < 2; ++b)
    if (s.blockInUse[b] && !s.checksumValid[b])
      warnings.push_back("the checksum of block " + std::to_string(b) +
                         " is wrong; the block is written as it is");
  return warnings;
}

}  // namespace tarvix::maint

bool CheckEdidFile(const char* path) {
  // A null path is refused before any std::string is built from it.
  return path && tarvix::maint::inspectEdidFileToWrite(path).ok;
}
