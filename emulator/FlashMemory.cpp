/*
 * Backs the 16 MiB flash with either 64 KiB sectors allocated in memory when first written, or a
 * shared mapping of an image file. A non-null mapped_ selects the file mode for every accessor.
 * program and read split any range at sector boundaries and go only through sectorForWrite and
 * sector, so both behave the same in either mode. An in-memory sector that was never written, or
 * was erased, is simply absent and reads as 0xFF.
 */
#include "emulator/FlashMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/UniqueFd.h"
#include "common/files.h"

namespace tarvix::emu {

FlashMemory::FlashMemory() : sectors_(kSectorCount) {}

FlashMemory::~FlashMemory() {
  // Only a file-backed object holds a mapping, and it always spans kSizeBytes from offset 0.
  if (mapped_) ::munmap(mapped_, kSizeBytes);
}

bool FlashMemory::createFile(const std::filesystem::path& file, std::string& error) {
  // One 1 MiB buffer of erased bytes is written over and over; 16 MiB takes sixteen full chunks.
  const std::vector<uint8_t> erased(1u << 20, 0xFF);
  auto fill = [&erased](int fd) {
    for (uint32_t done = 0; done < kSizeBytes;) {
      const size_t chunk = std::min<size_t>(erased.size(), kSizeBytes - done);
      if (!writeAll(fd, erased.data(), chunk)) return false;
      done += static_cast<uint32_t>(chunk);
    }
    return true;
  };
  return writeFileAtomically(file, fill, 0644, error, {.replace = true, .sync = false});
}

std::unique_ptr<FlashMemory> FlashMemory::mapFile(const std::filesystem::path& file,
                                                  std::string& error) {
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) {
    error = file.string() + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_size < static_cast<off_t>(kSizeBytes)) {
    // Touching a page past the end of a mapped file raises SIGBUS, so refuse a short image.
    error = file.string() + ": not a 16 MiB flash image";
    return nullptr;
  }
  void* p = ::mmap(nullptr, kSizeBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  // errno is saved before fd.reset() because closing the descriptor may overwrite it; the mapping
  // itself stays usable after the close.
  const int mapErrno = errno;
  fd.reset();
  if (p == MAP_FAILED) {
    error = file.string() + ": " + std::strerror(mapErrno);
    return nullptr;
  }
  auto flash = std::unique_ptr<FlashMemory>(new FlashMemory);
  // A mapped object needs no sector table, since every accessor checks mapped_ first.
  flash->sectors_.clear();
  flash->mapped_ = static_cast<uint8_t*>(p);
  return flash;
}

uint8_t* FlashMemory::sectorForWrite(uint32_t sector) {
  // The sector index is not range-checked here; program only reaches it with addresses already
  // below kSizeBytes.
  if (mapped_) return mapped_ + size_t{sector} * kSectorBytes;
  auto& s = sectors_[sector];
  if (!s) {
    s = std::make_unique<uint8_t[]>(kSectorBytes);
    // A newly allocated sector starts erased, so the AND in program behaves as on the chip.
    std::memset(s.get(), 0xFF, kSectorBytes);
  }
  return s.get();
}

const uint8_t* FlashMemory::sector(uint32_t sector) const {
  if (mapped_) return mapped_ + size_t{sector} * kSectorBytes;
  return sectors_[sector].get();
}

void FlashMemory::eraseSector(uint32_t sector) {
  if (sector >= kSectorCount) return;
  if (mapped_) {
    std::memset(mapped_ + size_t{sector} * kSectorBytes, 0xFF, kSectorBytes);
  } else {
    // Freeing the sector makes read fall into its null path and return 0xFF again.
    sectors_[sector].reset();
  }
}

void FlashMemory::program(uint32_t address, const uint8_t* data, size_t length) {
  while (length > 0 && address < kSizeBytes) {
    uint32_t sec = address / kSectorBytes;
    uint32_t offset = address % kSectorBytes;
    // Example: address 0x1FFF0 and length 0x30 give sector 1, offset 0xFFF0 and n = 0x10, then
    // sector 2, offset 0 and n = 0x20.
    size_t n = std::min<size_t>(length, kSectorBytes - offset);
    uint8_t* dst = sectorForWrite(sec) + offset;
    // AND means programming only clears bits: 0xF0 stored and 0x3C written leaves 0x30.
    for (size_t i = 0; i < n; ++i) dst[i] &= data[i];
    address += static_cast<uint32_t>(n);
    data += n;
    length -= n;
  }
}

void FlashMemory::read(uint32_t address, uint8_t* out, size_t length) const {
  while (length > 0) {
    // Once the address passes the end, the rest of out is padded with 0xFF in one step, so a read
    // straddling the end gets its valid prefix plus padding.
    if (address >= kSizeBytes) {
      std::memset(out, 0xFF, length);
      return;
    }
    uint32_t sec = address / kSectorBytes;
    uint32_t offset = address % kSectorBytes;
    size_t n = std::min<size_t>(length, kSectorBytes - offset);
    const uint8_t* src = sector(sec);
    if (src) {
      std::memcpy(out, src + offset, n);
    } else {
      std::memset(out, 0xFF, n);
    }
    address += static_cast<uint32_t>(n);
    out += n;
    length -= n;
  }
}

}  // namespace tarvix::emu
