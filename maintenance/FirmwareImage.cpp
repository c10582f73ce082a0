/*
 * Classifies firmware image paths, checks the contents of FPGA bitstreams and controller images,
 * and builds ImageInspection results with their flash plan and user text. inspectImageFile applies
 * the name rule, opens the file and hands the descriptor to inspectImageFd, which fingerprints,
 * sizes, plans and reads it before the content checks run. reason and describeImagePlan turn the
 * result into text. One remembered inspection, guarded by checkedMutex, lets CheckImageFile store
 * a result that lastCheckedImage later finds by path, and scanFpgaHeader with both
 * parseFpgaFileHeader overloads only tests for the bitstream header marker.
 */
#include "maintenance/FirmwareImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <vector>

#include "common/UniqueFd.h"
#include "common/log.h"
#include "common/text.h"
#include "common/FileReading.h"

namespace tarvix::maint {
namespace {

// Files below this size are TooShort even when their first two bytes match.
constexpr uint64_t kMinImageBytes = 8;
constexpr uint8_t kFpgaMarker[5] = {0xFF, 0xFF, 0xFF, 0xBD, 0xB3};

// The FPGA's program-done command: the last command of every bitstream, so a file without it
// at its end was cut short.
constexpr uint8_t kProgramDone[4] = {0x5E, 0x00, 0x00, 0x00};

// One remembered path and inspection for every thread, accessed under checkedMutex; each remember
// replaces both.
std::mutex checkedMutex;
std::string checkedPath;
std::shared_ptr<const ImageInspection> checkedImage;

// Little-endian: bytes 01 02 03 04 give 0x04030201.
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 256-byte buffer, so longer messages are cut to 255 characters.
std::string format(const char* fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

// The byte-3 value of a controller image whose section list and checksum are checked; any other
// value gets only the signature check.
constexpr uint8_t kBootImageLayout = 0xB0;

// Compares the first two bytes: FF 00 for a bitstream, 43 59 for a controller image.
bool signatureMatches(ImageKind kind, const uint8_t head[2]) {
  return kind == ImageKind::Bit ? (head[0] == 0xFF && head[1] == 0x00)
                                : (head[0] == 0x43 && head[1] == 0x59);
}

}  // namespace

ImagePathClass classifyImagePath(std::string_view path) {
  ImagePathClass c;
  const std::string u = toUpperAscii(path);
  // Paths under four characters return the default class without judging a name.
  if (u.size() < 4) return c;
  const std::string_view ext = std::string_view(u).substr(u.size() - 4);
  c.isImagePath = ext == ".IMG" || ext == ".BIT";
  // The kind is Bit whenever ".BIT" occurs anywhere in the upper-cased path, not only at its end:
  // "FW.BIT.IMG" is an image path of kind Bit.
  c.kind = u.find(".BIT") != std::string::npos ? ImageKind::Bit : ImageKind::Img;
  return c;
}

ImageContentCheck checkFpgaImage(const uint8_t* data, size_t length) {
  ImageContentCheck r;
  if (length < 2 || data[0] != 0xFF || data[1] != 0x00) {
    r.problem = "does not start FF 00";
    return r;
  }
  // The same bounds as the transfer's header scan, so what passes here passes there.
  for (size_t i = 2; i + 6 < length; ++i) {
    if (std::memcmp(data + i, kFpgaMarker, sizeof kFpgaMarker) == 0) {
      r.dataOffset = i + sizeof kFpgaMarker;
      break;
    }
  }
  if (r.dataOffset == 0) {
    r.problem = format(
        "has no end of header: expected the marker FF FF FF BD B3 followed by configuration "
        "data between offset 0x2 and the end (0x%llX), found none",
        static_cast<unsigned long long>(length));
    return r;
  }
  // A bitstream cut short loads nothing the FPGA can run; its end is its last command.
  size_t end = length;
  while (end > r.dataOffset && data[end - 1] == 0xFF) --end;
  if (end - r.dataOffset < sizeof kProgramDone ||
      std::memcmp(data + end - sizeof kProgramDone, kProgramDone, sizeof kProgramDone) != 0) {
    r.problem = format(
        "ends before its bitstream does: expected the program-done command 5E 00 00 00 "
        "(then only FF padding) at the end of the configuration data, offset 0x%llX to 0x%llX",
        static_cast<unsigned long long>(r.dataOffset), static_cast<unsigned long long>(length));
    return r;
  }
  r.ok = true;
  return r;
}

ImageContentCheck checkControllerImage(const uint8_t* data, size_t length) {
  ImageContentCheck r;
  // Byte 2 is not checked; requiring at least 4 bytes also covers the read of byte 3.
  if (length < 4 || data[0] != 0x43 || data[1] != 0x59) {
    r.problem = "does not start 43 59";
    return r;
  }
  if (data[3] != kBootImageLayout) {
    r.ok = true;
    r.warning = format(
        "byte 3 is %02X, not B0: not the controller's boot-image layout, so only its first "
        "bytes were checked",
        data[3]);
    return r;
  }
  // Sections start at offset 4, each an 8-byte header of word count and address, both
  // little-endian, followed by that many 32-bit words; a count of 0 ends the list.
  uint64_t at = 4;
  uint32_t sum = 0;
  for (unsigned section = 1;; ++section) {
    // at never passes length here, because each section's size was checked against what follows,
    // so the unsigned difference cannot wrap.
    if (length - at < 8) {
      r.problem = format(
          "ends inside the section list: expected the header of section %u (8 bytes) or the "
          "terminating section at offset 0x%llX, found %llu bytes",
          section, static_cast<unsigned long long>(at),
          static_cast<unsigned long long>(length - at));
      return r;
    }
    const uint64_t words = le32(data + at);
    const uint32_t address = le32(data + at + 4);
    if (words == 0) {
      at += 8;
      break;
    }
    // Computed in 64 bits, so a count up to 0xFFFFFFFF cannot overflow. Example: a header with 2
    // words declares 8 bytes and moves at forward by 16.
    const uint64_t bytes = words * 4;
    if (bytes > length - at - 8) {
      r.problem = format(
          "section %u at offset 0x%llX (address 0x%08X) declares %llu bytes of data, but only "
          "%llu follow",
          section, static_cast<unsigned long long>(at), address,
          static_cast<unsigned long long>(bytes),
          static_cast<unsigned long long>(length - at - 8));
      return r;
    }
    // The checksum is the sum of every data word of every section, modulo 2^32; headers are not
    // included.
    for (uint64_t i = 0; i < bytes; i += 4) sum += le32(data + at + 8 + i);
    at += 8 + bytes;
  }
  if (length - at < 4) {
    r.problem = format(
        "has no checksum: expected 4 bytes after the terminating section at offset 0x%llX, "
        "found %llu",
        static_cast<unsigned long long>(at), static_cast<unsigned long long>(length - at));
    return r;
  }
  // The stored checksum is the four bytes right after the terminating header; bytes after it are
  // not checked.
  const uint32_t stored = le32(data + at);
  if (stored != sum) {
    r.problem = format("has a wrong checksum at offset 0x%llX: expected %08X, found %08X",
                       static_cast<unsigned long long>(at), sum, stored);
    return r;
  }
  r.ok = true;
  return r;
}

ImageInspection inspectImageFd(int fd, ImageKind kind) {
  ImageInspection r;
  r.kind = kind;
  // A failed fingerprint keeps errno for reason(); the size comes from the fingerprint, not from a
  // read.
  if (!fingerprintFd(fd, r.fingerprint)) {
    r.verdict = ImageVerdict::CannotOpen;
    r.openError = errno;
    return r;
  }
  r.size = r.fingerprint.size;
  // Planned before the size checks so reason() can quote the capacity for TooLarge; the checks
  // then run in the order size, signature, fit, content.
  r.plan = planFlash(kind, r.size);
  // Only the two signature bytes are read before the fit check, so a file too large for the flash
  // is never read whole.
  if (r.size < kMinImageBytes || !preadAll(fd, r.head, 2, 0)) {
    r.verdict = ImageVerdict::TooShort;
    return r;
  }
  if (!signatureMatches(kind, r.head)) {
    r.verdict = ImageVerdict::BadSignature;
    return r;
  }
  if (!r.plan.fits) {
    r.verdict = ImageVerdict::TooLarge;
    return r;
  }
  // Bounded by the flash's size through the plan.
  std::vector<uint8_t> data(r.size);
  if (!preadAll(fd, data.data(), data.size(), 0)) {
    r.verdict = ImageVerdict::BadContent;
    r.problem = "could not be read to its end";
    return r;
  }
  const ImageContentCheck content = kind == ImageKind::Bit
                                        ? checkFpgaImage(data.data(), data.size())
                                        : checkControllerImage(data.data(), data.size());
  if (!content.ok) {
    r.verdict = ImageVerdict::BadContent;
    r.problem = content.problem;
    return r;
  }
  r.warning = content.warning;
  r.verdict = ImageVerdict::Ok;
  // Only an Ok inspection carries the bytes, and copies of the inspection share them through the
  // shared_ptr.
  r.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(data));
  return r;
}

ImageInspection inspectImageFile(const std::string& path) {
  const ImagePathClass c = classifyImagePath(path);
  // A name without .img or .bit is not opened; the result carries only the kind, with every other
  // field left at its default.
  if (!c.isImagePath) {
    ImageInspection r;
    r.kind = c.kind;
    return r;
  }
  std::string why;
  int error = 0;
  const UniqueFd fd(openRegularFile(path, why, &error));
  if (!fd) {
    ImageInspection r;
    r.kind = c.kind;
    // A refusal with an errno is CannotOpen; one without an errno is classed NotRegular and keeps
    // openRegularFile's text as it is.
    r.verdict = error != 0 ? ImageVerdict::CannotOpen : ImageVerdict::NotRegular;
    r.openError = error;
    r.problem = why;
    return r;
  }
  return inspectImageFd(fd.get(), c.kind);
}

std::string ImageInspection::reason(const std::string& path) const {
  char text[256];
  // Ok gives an empty string; every other verdict except NotRegular puts the path in front of its
  // text or includes it.
  switch (verdict) {
    case ImageVerdict::Ok:
      return {};
    case ImageVerdict::NotImageName:
      return "not a firmware image name (expected .bit or .img): " + path;
    case ImageVerdict::CannotOpen:
      return "cannot open " + path + ": " + std::strerror(openError);
    case ImageVerdict::TooShort:
      std::snprintf(text, sizeof text, "is %llu bytes; an image has at least 8",
                    static_cast<unsigned long long>(size));
      return path + " " + text;
    case ImageVerdict::BadSignature:
      std::snprintf(
          text, sizeof text, "starts %02X %02X; %s must start %s", head[0], head[1],
          kind == ImageKind::Bit ? "an FPGA bitstream (.bit)" : "a controller image (.img)",
          kind == ImageKind::Bit ? "FF 00" : "43 59");
      return path + " " + text;
    case ImageVerdict::NotRegular:
      return problem;
    case ImageVerdict::BadContent:
      return path + " " + problem;
    case ImageVerdict::TooLarge:
      std::snprintf(
          text, sizeof text,
          "is %llu bytes, but the flash holds at most %llu bytes of this kind from 0x%05X",
          static_cast<unsigned long long>(size), static_cast<unsigned long long>(plan.capacity),
          plan.startAddress);
      return path + " " + text;
  }
  return {};
}

const char* imageKindName(ImageKind kind) {
  return kind == ImageKind::Bit ? "FPGA bitstream (.bit)" : "USB-controller image (.img)";
}

std::string eraseRangeText(const FlashPlan& p) {
  // Spans whole 64 KiB sectors. Example: sectors 2 to 3 give "0x020000 to 0x03FFFF".
  return "0x" + hexText(uint64_t{p.startSector} * kFlashSectorBytes, 6) + " to 0x" +
         hexText((uint64_t{p.lastSector()} + 1) * kFlashSectorBytes - 1, 6);
}

std::vector<std::string> describeImagePlan(const std::string& path, const ImageInspection& r) {
  const FlashPlan& p = r.plan;
  auto hex = [](uint64_t v, int digits) { return "0x" + hexText(v, digits); };
  std::vector<std::string> lines = {
      "File: " + path,
      std::string("Kind: ") + imageKindName(r.kind),
      "Size: " + std::to_string(r.size) + " bytes",
      "Start address: " + hex(p.startAddress, 5),
  };
  // The line appears only for plans with a size record, which the download sends only for a BIT
  // image.
  if (p.sizeRecord)
    lines.push_back("Size record: page " + hex(p.startPage, 4) + " (flash " + hex(p.startAddress, 5) +
                    ")");
  if (p.pageRecords > 0)
    lines.push_back("Data: pages " + hex(p.firstDataPage, 4) + " to " + hex(p.lastDataPage(), 4) +
                    " (" + std::to_string(p.pageRecords) + " records, the last one " +
                    std::to_string(p.lastRecordBytes) + " bytes), flash " +
                    hex(uint64_t{p.firstDataPage} * kFlashPageBytes, 5) + " to " +
                    hex(uint64_t{p.firstDataPage} * kFlashPageBytes + p.fileLength - 1, 5));
  lines.push_back("Erase: sectors " + std::to_string(p.startSector) + " to " +
                  std::to_string(p.lastSector()) + " (" + std::to_string(p.sectorCount) +
                  " of 64 KiB), flash " + eraseRangeText(p));
  // kBitStartAddress >> 16 is the sector that holds the bitstream's start, so an image whose last
  // erased sector reaches it gets the note.
  if (r.kind == ImageKind::Img && p.fits && p.sectorCount > 0 &&
      p.lastSector() >= kBitStartAddress >> 16)
    lines.push_back("Note: the image reaches the FPGA bitstream's area from " +
                    hex(kBitStartAddress, 5) + "; that area is erased too.");
  return lines;
}

void rememberCheckedImage(const std::string& path, std::shared_ptr<const ImageInspection> image) {
  std::lock_guard lock(checkedMutex);
  checkedPath = path;
  checkedImage = std::move(image);
}

std::shared_ptr<const ImageInspection> lastCheckedImage(const std::string& path) {
  std::lock_guard lock(checkedMutex);
  // Only an exact, non-empty path match returns the remembered inspection; any other path gives
  // null.
  if (checkedPath.empty() || checkedPath != path) return nullptr;
  return checkedImage;
}

bool scanFpgaHeader(const uint8_t* data, uint64_t length) {
  // Runs the same marker scan as checkFpgaImage, without the FF 00 start check; eight bytes or
  // fewer always fail.
  if (length <= 8) return false;
  for (uint64_t i = 2; i + 6 < length; ++i)
    if (std::memcmp(data + i, kFpgaMarker, sizeof kFpgaMarker) == 0) return true;
  return false;
}

}  // namespace tarvix::maint

using namespace tarvix::maint;

bool CheckImageFile(const char* path) {
  if (!path) return false;
  const std::string p(path);
  const ImageInspection r = inspectImageFile(p);
  // Only these verdicts are logged; a wrong name, a short file or a bad signature fail without a
  // log line.
  if (r.verdict == ImageVerdict::CannotOpen || r.verdict == ImageVerdict::TooLarge ||
      r.verdict == ImageVerdict::NotRegular || r.verdict == ImageVerdict::BadContent)
    log_message("CheckImageFile : %s", r.reason(p).c_str());
  if (r.verdict != ImageVerdict::Ok) return false;
  // The whole inspection, image bytes included, is remembered for a later lookup under the same
  // path.
  rememberCheckedImage(p, std::make_shared<const ImageInspection>(r));
  return true;
}

bool parseFpgaFileHeader(int fd, uint32_t* totalSize) {
  FileFingerprint f;
  if (!fingerprintFd(fd, f)) return false;
  // Written before the size limit below, so the caller gets the size even of a refused file; sizes
  // of 4 GiB or more lose their high bits.
  if (totalSize) *totalSize = static_cast<uint32_t>(f.size);
  // Nothing larger than the flash is ever sent; do not pull it into memory either.
  if (f.size > uint64_t{kFlashPages} * kFlashPageBytes) return false;
  std::vector<uint8_t> data(f.size);
  if (!tarvix::preadAll(fd, data.data(), data.size(), 0)) return false;
  return scanFpgaHeader(data.data(), data.size());
}

bool parseFpgaFileHeader(const char* path, uint32_t* totalSize) {
  if (!path) return false;
  std::string why;
  const tarvix::UniqueFd fd(tarvix::openRegularFile(path, why));
  // Opens only a regular file, which UniqueFd closes when fd goes out of scope.
  return fd && parseFpgaFileHeader(fd.get(), totalSize);
}
