#pragma once
// The device's 16 MiB NOR flash: erased bytes read 0xFF, programming can only clear bits
// (the stored byte becomes old AND new), and only a sector erase sets them again.
// In memory (sectors allocated when first programmed) or mapped from a file that other
// processes map too. Not thread-safe: the owning device serialises access.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarvix::emu {

class FlashMemory {
 public:
  static constexpr uint32_t kSizeBytes = 16u << 20;
  static constexpr uint32_t kSectorBytes = 64u << 10;
  static constexpr uint32_t kPageBytes = 256;
  static constexpr uint32_t kSectorCount = kSizeBytes / kSectorBytes;

  // In memory, erased.
  FlashMemory();
  ~FlashMemory();
  FlashMemory(const FlashMemory&) = delete;
  FlashMemory& operator=(const FlashMemory&) = delete;

  // Writes an erased image of kSizeBytes as a new file that then replaces `file` (a process
  // that has the old one mapped keeps its pages).
  static bool createFile(const std::filesystem::path& file, std::string& error);
  // Maps an existing image shared; nullptr with `error` set when it is missing or too short.
  static std::unique_ptr<FlashMemory> mapFile(const std::filesystem::path& file,
                                              std::string& error);

  void eraseSector(uint32_t sector);  // sectors past the end are ignored
  // ANDs `length` bytes into the flash from `address`; what lies past the end is dropped.
  void program(uint32_t address, const uint8_t* data, size_t length);
  // Copies out; bytes past the end read 0xFF.
  void read(uint32_t address, uint8_t* out, size_t length) const;

 private:
  uint8_t* sectorForWrite(uint32_t sector);
  const uint8_t* sector(uint32_t sector) const;  // nullptr: erased and never allocated

  std::vector<std::unique_ptr<uint8_t[]>> sectors_;  // in memory
  uint8_t* mapped_ = nullptr;                        // file-backed
};

}  // namespace tarvix::emu
