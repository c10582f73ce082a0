#pragma once
// Where a firmware image goes in the device's flash and how the download covers it. Pure
// arithmetic, no I/O.
//
// The flash is addressed in 256-byte pages by a 16-bit page index (16 MiB) and erased in
// 64 KiB sectors named by one byte. FPGA bitstreams (BIT) start at 0x40000 behind one page
// that holds their size record; controller images (IMG) start at 0.

#include <cstdint>

namespace tarvix::maint {

enum class ImageKind { Img, Bit };

constexpr uint32_t kFlashPageBytes = 256;
constexpr uint32_t kFlashSectorBytes = 0x10000;
constexpr uint32_t kFlashPages = 0x10000;
constexpr uint32_t kFlashSectors = 0x100;
constexpr uint32_t kBitStartAddress = 0x40000;
constexpr uint32_t kImgStartAddress = 0;

struct FlashPlan {
  ImageKind kind = ImageKind::Img;
  uint64_t fileLength = 0;    // L, bytes sent
  uint32_t startAddress = 0;  // flash byte address of the first record
  uint16_t startPage = 0;     // page of the first record (the size record for BIT)
  uint8_t startSector = 0;
  bool sizeRecord = false;       // BIT: one page before the data carries the size
  uint64_t eraseSpan = 0;        // E: L, plus the size record's page for BIT
  uint32_t sectorCount = 0;      // N = (E >> 16) + 1
  uint64_t pageRecords = 0;      // data records, the last one possibly short
  uint32_t lastRecordBytes = 0;  // data bytes in the last record (0 when there is none)
  uint32_t firstDataPage = 0;    // startPage, + 1 for BIT
  uint64_t capacity = 0;         // largest image that fits from startAddress
  bool fits = false;             // every page index fits 16 bits and every sector one byte

  uint32_t lastSector() const { return startSector + sectorCount - 1; }
  uint64_t lastDataPage() const { return firstDataPage + pageRecords - 1; }
};

uint32_t startAddressFor(ImageKind kind);
// The plan for an image of `fileLength` bytes at its kind's start address.
FlashPlan planFlash(ImageKind kind, uint64_t fileLength);
// The same from any start address (the size record comes with the BIT kind).
FlashPlan planFlashAt(ImageKind kind, uint32_t startAddress, uint64_t fileLength);

}  // namespace tarvix::maint
