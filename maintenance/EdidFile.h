#pragma once
// EDID files and blocks without device I/O: the file rules, loading a block for writing, the
// read-out text and a short decode. Any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "control/EdidBlocks.h"

namespace tarvix::maint {

// Loads the first 256 bytes of `path`; a shorter file is padded with 0x00, bytes beyond 256
// are ignored. False when it is no regular file or cannot be opened (the block is then
// untouched).
bool loadEdidFile(const std::string& path, uint8_t block[kEdidBlockBytes]);

// What an EDID file holds, judged before it is written: 128 or 256 bytes (a 128-byte file is
// block 0 alone), block 0 starting with the EDID header, and no more extension blocks
// announced (byte 126) than the file holds.
struct EdidFileCheck {
  bool ok = false;
  // Only the header or the extension count is wrong: a user who knows better may write it.
  bool forcible = false;
  // No content was judged: missing, unreadable, or not a regular file.
  bool unreadable = false;
  std::string problem;  // why not, naming the file, the offset or the size
};
// The content rules on bytes in memory. Pure; for any bytes.
EdidFileCheck checkEdidBytes(const uint8_t* data, size_t length);
// The file rules: a regular file, then the content rules. Never blocks (FIFOs are refused).
EdidFileCheck inspectEdidFile(const std::string& path);
// The name rule: it ends in ".bin", in any case.
bool hasEdidFileName(std::string_view path);
// What a write judges: the name rule (the file is not opened without it), then the file rules.
EdidFileCheck inspectEdidFileToWrite(const std::string& path);

// The read-out text: " %02X " per byte, "\r\n" after every 32nd: 8 lines.
std::string edidDisplayText(const uint8_t block[kEdidBlockBytes]);

struct EdidSummary {
  bool standardHeader = false;         // 00 FF FF FF FF FF FF 00
  std::string manufacturer;            // three letters from bytes 8-9
  uint16_t productCode = 0;            // bytes 10-11, little-endian
  int extensionCount = 0;              // byte 126
  bool checksumValid[2] = {};          // each 128-byte block sums to 0 mod 256
  bool blockInUse[2] = {true, false};  // block 1 when an extension is announced or it holds data
};
EdidSummary summarizeEdid(const uint8_t block[kEdidBlockBytes]);
// "manufacturer ABC, product code 0x1234, block 0 checksum valid, block 1 checksum invalid,
// 1 extension"; block 1 shows as "unused" when nothing announces or fills it.
std::string edidDecodeLine(const EdidSummary& s);
// One warning for each block in use whose checksum is wrong: "the checksum of block 1 is wrong;
// the block is written as it is".
std::vector<std::string> edidChecksumWarnings(const EdidSummary& s);

}  // namespace tarvix::maint

// True when `path` may be written as an EDID: inspectEdidFileToWrite() passes it.
bool CheckEdidFile(const char* path);
