#pragma once
// One 256-byte EDID memory on the device's I2C bus. Register offsets wrap at 256, as the
// memory's address counter does. In memory, or kept in a file that is opened for each access
// so a copy dropped in by another process or a person is seen at once. Not thread-safe: the
// owning device serialises access.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarvix::emu {

class EdidMemory {
 public:
  static constexpr size_t kSizeBytes = 256;
  using Image = std::array<uint8_t, kSizeBytes>;

  explicit EdidMemory(const Image& initial);
  explicit EdidMemory(std::filesystem::path file);

  // Writes `image` as a new file (replacing `file`). False, errno set, when it cannot be
  // written.
  static bool createFile(const std::filesystem::path& file, const Image& image);

  // Bytes the file does not hold read 0xFF, as an unprogrammed memory does.
  void read(uint8_t offset, uint8_t* out, size_t count) const;
  void write(uint8_t offset, const uint8_t* data, size_t count);

  Image image() const;

 private:
  Image bytes_{};
  std::optional<std::filesystem::path> file_;
};

// A valid EDID for the memory at `i2cAddress`: a 128-byte base block (1920x1080p60 preferred)
// and a CTA-861 extension with HDMI video and audio blocks, both checksummed. The product code
// is 0x5000 + the address, so the memories of one device can be told apart.
EdidMemory::Image makeDefaultEdid(uint8_t i2cAddress);

}  // namespace tarvix::emu
