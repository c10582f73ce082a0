#include "emulator/EdidMemory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "common/UniqueFd.h"
#include "common/files.h"

namespace tarvix::emu {
namespace {

// The memory as the file holds it; what the file lacks (or all of it, unreadable) is 0xFF.
EdidMemory::Image load(const UniqueFd& f) {
  EdidMemory::Image img;
  img.fill(0xFF);
  if (f && ::pread(f.get(), img.data(), img.size(), 0) < 0) img.fill(0xFF);
  return img;
}

}  // namespace

EdidMemory::EdidMemory(const Image& initial) : bytes_(initial) {}

EdidMemory::EdidMemory(std::filesystem::path file) : file_(std::move(file)) {}

bool EdidMemory::createFile(const std::filesystem::path& file, const Image& image) {
  std::string error;
  const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
  return writeFileAtomically(file, bytes, 0644, error, {.replace = true, .sync = false});
}

EdidMemory::Image EdidMemory::image() const {
  Image out;
  read(0, out.data(), out.size());
  return out;
}

void EdidMemory::read(uint8_t offset, uint8_t* out, size_t count) const {
  if (!file_) {
    for (size_t i = 0; i < count; ++i) out[i] = bytes_[(offset + i) % kSizeBytes];
    return;
  }
  const Image img = load(UniqueFd(::open(file_->c_str(), O_RDONLY | O_CLOEXEC)));
  for (size_t i = 0; i < count; ++i) out[i] = img[(offset + i) % kSizeBytes];
}

void EdidMemory::write(uint8_t offset, const uint8_t* data, size_t count) {
  if (!file_) {
    for (size_t i = 0; i < count; ++i) bytes_[(offset + i) % kSizeBytes] = data[i];
    return;
  }
  const UniqueFd f(::open(file_->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!f) return;
  Image img = load(f);
  // A short file is padded to the full memory, so later reads do not invent 0xFF over data.
  for (size_t i = 0; i < count; ++i) img[(offset + i) % kSizeBytes] = data[i];
  (void)!::pwrite(f.get(), img.data(), img.size(), 0);
}

namespace {

void checksum(uint8_t* block) {
  unsigned sum = 0;
  for (int i = 0; i < 127; ++i) sum += block[i];
  block[127] = static_cast<uint8_t>(0x100 - (sum & 0xFF));
}

// 18-byte detailed timing descriptor.
void detailedTiming(uint8_t* d, unsigned pixelClock10kHz, unsigned hActive, unsigned hBlank,
                    unsigned vActive, unsigned vBlank, unsigned hSyncOffset, unsigned hSyncWidth,
                    unsigned vSyncOffset, unsigned vSyncWidth, unsigned hMm, unsigned vMm) {
  d[0] = pixelClock10kHz & 0xFF;
  d[1] = pixelClock10kHz >> 8;
  d[2] = hActive & 0xFF;
  d[3] = hBlank & 0xFF;
  d[4] = static_cast<uint8_t>(((hActive >> 8) << 4) | (hBlank >> 8));
  d[5] = vActive & 0xFF;
  d[6] = vBlank & 0xFF;
  d[7] = static_cast<uint8_t>(((vActive >> 8) << 4) | (vBlank >> 8));
  d[8] = hSyncOffset & 0xFF;
  d[9] = hSyncWidth & 0xFF;
  d[10] = static_cast<uint8_t>(((vSyncOffset & 0xF) << 4) | (vSyncWidth & 0xF));
  d[11] = static_cast<uint8_t>(((hSyncOffset >> 8) << 6) | ((hSyncWidth >> 8) << 4) |
                               ((vSyncOffset >> 4) << 2) | (vSyncWidth >> 4));
  d[12] = hMm & 0xFF;
  d[13] = vMm & 0xFF;
  d[14] = static_cast<uint8_t>(((hMm >> 8) << 4) | (vMm >> 8));
  d[15] = 0;
  d[16] = 0;
  d[17] = 0x1E;  // digital separate sync, both polarities positive
}

}  // namespace

EdidMemory::Image makeDefaultEdid(uint8_t i2cAddress) {
  EdidMemory::Image e{};
  uint8_t* b = e.data();
  const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(b, header, 8);
  // Manufacturer "TVX": three 5-bit letters (A = 1), big-endian.
  unsigned mfg = (('T' - '@') << 10) | (('V' - '@') << 5) | ('X' - '@');
  b[8] = static_cast<uint8_t>(mfg >> 8);
  b[9] = static_cast<uint8_t>(mfg & 0xFF);
  unsigned productCode = 0x5000u + i2cAddress;
  b[10] = productCode & 0xFF;
  b[11] = productCode >> 8;
  b[12] = i2cAddress;  // serial number, little-endian
  b[16] = 1;           // week 1 of
  b[17] = 2024 - 1990;
  b[18] = 1;  // EDID 1.3
  b[19] = 3;
  b[20] = 0x80;  // digital input
  b[21] = 70;    // 70 x 39 cm
  b[22] = 39;
  b[23] = 120;   // gamma 2.2
  b[24] = 0x0A;  // RGB 4:4:4 + YCbCr 4:4:4, preferred timing is native
  const uint8_t chroma[10] = {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
  std::memcpy(b + 25, chroma, 10);
  b[35] = 0x21;  // 640x480@60, 800x600@60
  b[36] = 0x08;  // 1024x768@60
  b[37] = 0x00;
  const uint8_t standard[16] = {0x81, 0xC0, 0xD1, 0xC0, 0x01, 0x01, 0x01, 0x01,
                                0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
  std::memcpy(b + 38, standard, 16);  // 1280x720@60, 1920x1080@60 (16:9)
  detailedTiming(b + 54, 14850, 1920, 280, 1080, 45, 88, 44, 4, 5, 698, 393);
  // Range limits: 24-75 Hz vertical, 15-81 kHz horizontal, 170 MHz.
  const uint8_t range[18] = {0x00, 0x00, 0x00, 0xFD, 0x00, 0x18, 0x4B, 0x0F, 0x51,
                             0x11, 0x00, 0x0A, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
  std::memcpy(b + 72, range, 18);
  uint8_t* name = b + 90;
  const uint8_t nameHeader[5] = {0x00, 0x00, 0x00, 0xFC, 0x00};
  std::memcpy(name, nameHeader, 5);
  const char text[] = "TARVIX EMU";
  std::memset(name + 5, 0x20, 13);
  std::memcpy(name + 5, text, sizeof text - 1);
  name[5 + sizeof text - 1] = 0x0A;
  const uint8_t dummy[18] = {0x00, 0x00, 0x00, 0x10};
  std::memcpy(b + 108, dummy, 18);
  b[126] = 1;  // one extension block
  checksum(b);

  uint8_t* x = b + 128;
  x[0] = 0x02;  // CTA-861 extension
  x[1] = 0x03;
  x[3] = 0x70;  // basic audio, YCbCr 4:4:4 and 4:2:2, no native DTD count
  const uint8_t blocks[] = {
      0x45, 0x90, 0x04, 0x1F, 0x13, 0x03,  // video: VIC 16 (native), 4, 31, 19, 3
      0x23, 0x09, 0x07, 0x07,              // audio: LPCM 2 ch, 32/44.1/48 kHz, 16/20/24 bit
      0x83, 0x01, 0x00, 0x00,              // speaker allocation: front left/right
      0x65, 0x03, 0x0C, 0x00, 0x10, 0x00,  // HDMI vendor block, physical address 1.0.0.0
  };
  std::memcpy(x + 4, blocks, sizeof blocks);
  x[2] = static_cast<uint8_t>(4 + sizeof blocks);
  detailedTiming(x + x[2], 7425, 1280, 370, 720, 30, 110, 40, 5, 5, 698, 393);
  checksum(x);
  return e;
}

}  // namespace tarvix::emu
