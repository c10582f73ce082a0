/*
 * Renders an EDID base block as CRLF-terminated text lines: the header check, identity, date,
 * preferred timing, declared extensions and checksum warnings. The tag of block 1 comes from byte
 * 128.
 */
#include "maintenance/EdidDecode.h"

#include <cstdio>

#include "common/text.h"

namespace tarvix::maint {
namespace {

std::string extensionName(uint8_t tag) {
  switch (tag) {
    case 0x02:
      return "CTA-861";
    case 0x10:
      return "video timing block";
    case 0x40:
      return "display information";
    case 0x70:
      return "DisplayID";
    case 0xF0:
      return "block map";
    default:
      // Unknown tags are shown in hex, so every tag still yields a name.
      return "tag 0x" + hexText(tag, 2);
  }
}

}  // namespace

std::string describeEdidBlock(const uint8_t b[kEdidBlockBytes]) {
  const EdidSummary s = summarizeEdid(b);
  std::string out;
  char line[160];
  if (!s.standardHeader) out += "Block 0 does not start with the EDID header 00 FF FF FF FF FF FF 00.\r\n";
  std::snprintf(line, sizeof line, "Manufacturer %s, product code 0x%04X, serial number %u\r\n",
                s.manufacturer.c_str(), s.productCode,
                static_cast<unsigned>(b[12] | b[13] << 8 | b[14] << 16 | static_cast<uint32_t>(b[15]) << 24));
  out += line;
  // A week of 0xFF marks a model year, and week 0 means no week is given. A year byte of 30 reads
  // as 1990 + 30 = 2020.
  if (b[16] == 0xFF)
    std::snprintf(line, sizeof line, "Model year %d, EDID version %d.%d\r\n", 1990 + b[17], b[18], b[19]);
  else if (b[16] == 0)
    std::snprintf(line, sizeof line, "Made in %d, EDID version %d.%d\r\n", 1990 + b[17], b[18], b[19]);
  else
    std::snprintf(line, sizeof line, "Made in week %d of %d, EDID version %d.%d\r\n", b[16],
                  1990 + b[17], b[18], b[19]);
  out += line;
  // The first detailed timing descriptor is the preferred mode.
  const uint8_t* d = b + 54;
  // The pixel clock is in 10 kHz units; zero means the first descriptor holds no timing.
  const unsigned clock10kHz = d[0] | d[1] << 8;
  if (clock10kHz != 0) {
    // Each 12-bit size has its low 8 bits in one byte and its high 4 in a shared nibble. Example:
    // 1920 x 1080 with blanks of 280 and 45 gives a total of 2475000, and a clock of 14850 gives
    // 60.00 Hz.
    const unsigned hActive = d[2] | (d[4] & 0xF0) << 4, hBlank = d[3] | (d[4] & 0x0F) << 8;
    const unsigned vActive = d[5] | (d[7] & 0xF0) << 4, vBlank = d[6] | (d[7] & 0x0F) << 8;
    const bool interlaced = d[17] & 0x80;
    const double total = double(hActive + hBlank) * double(vActive + vBlank);
    const double rate = total > 0 ? clock10kHz * 10000.0 / total : 0.0;
    std::snprintf(line, sizeof line, "Preferred timing %u x %u%s at %.2f Hz, pixel clock %.2f MHz\r\n",
                  hActive, interlaced ? vActive * 2 : vActive, interlaced ? "i" : "p",
                  interlaced ? rate * 2 : rate, clock10kHz / 100.0);
    out += line;
  } else {
    out += "No preferred timing\r\n";
  }
  if (s.extensionCount == 0) {
    out += "No extension declared\r\n";
  } else {
    std::snprintf(line, sizeof line, "%d extension%s declared", s.extensionCount,
                  s.extensionCount == 1 ? "" : "s");
    out += line;
    out += ": block 1 is " + extensionName(b[128]);
    if (s.extensionCount > 1) out += " (the other blocks are beyond these 256 bytes)";
    out += "\r\n";
  }
  for (int i = 0; i < 2; ++i) {
    if (!s.blockInUse[i] || s.checksumValid[i]) continue;
    std::snprintf(line, sizeof line, "Warning: the checksum of block %d is wrong\r\n", i);
    out += line;
  }
  return out;
}

}  // namespace tarvix::maint
