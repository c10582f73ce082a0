#pragma once
// Firmware image files: FPGA bitstreams (.BIT) and USB-controller images (.IMG). Naming rules,
// the pre-start check and the header scan. No device I/O; any thread.
//
// Both kinds are sent byte for byte; nothing in a file is stripped or rewritten. Before
// anything is erased the content is checked as far as its layout allows: an FPGA bitstream
// must reach the end of its header, a controller image in the controller's boot-image layout
// must hold a complete section list and the checksum over it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/FileFingerprint.h"
#include "maintenance/FlashPlan.h"

namespace tarvix::maint {

using tarvix::FileFingerprint;
using tarvix::fingerprintFd;
using tarvix::fingerprintPath;

// The kind a path names: an image path ends in ".IMG" or ".BIT" (any case); it is an FPGA file
// when ".BIT" appears anywhere in it, so "fw.bit.img" is a bitstream.
struct ImagePathClass {
  bool isImagePath = false;
  ImageKind kind = ImageKind::Img;
};
ImagePathClass classifyImagePath(std::string_view path);

enum class ImageVerdict {
  Ok,
  NotImageName,  // extension neither .IMG nor .BIT; the file is not opened
  CannotOpen,    // missing or unreadable
  TooShort,      // fewer than 8 bytes
  BadSignature,  // BIT must start FF 00, IMG 43 59
  TooLarge,      // does not fit the flash from its start address
  NotRegular,    // a FIFO, directory, device...: never read
  BadContent,    // the content check failed: see ImageInspection::problem
};

// The content check of a whole image in memory. Pure; for any bytes.
struct ImageContentCheck {
  bool ok = false;
  std::string problem;  // why not, naming the offset, what was expected and what was found
  std::string warning;  // a layout that cannot be checked
  uint64_t dataOffset = 0;  // BIT: where the configuration data starts
};
// FPGA bitstream: FF 00, header fields, the end-of-header marker FF FF FF BD B3 and
// configuration data after it that runs to its end: the program-done command 5E 00 00 00,
// followed by nothing but FF padding.
ImageContentCheck checkFpgaImage(const uint8_t* data, size_t length);
// Controller image: 43 59; with byte 3 = 0xB0 (the controller's boot-image layout) a list of
// sections (length in 32-bit words, load address, data; little-endian), a section of length 0
// that ends it, and the 32-bit sum of every section's data words after that.
ImageContentCheck checkControllerImage(const uint8_t* data, size_t length);

struct ImageInspection {
  ImageVerdict verdict = ImageVerdict::NotImageName;
  ImageKind kind = ImageKind::Img;
  uint64_t size = 0;
  uint8_t head[2] = {};
  int openError = 0;            // errno of a failed open
  std::string problem;          // NotRegular, BadContent: what is wrong
  std::string warning;          // Ok: a caveat to show the user (unchecked layout)
  FlashPlan plan;               // valid from TooShort on
  FileFingerprint fingerprint;  // of the file that was examined
  // Ok: the whole file as it was read and checked, the bytes a download sends.
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  // One sentence for the user: why the file is refused, with the sizes when it is too large.
  std::string reason(const std::string& path) const;
};

// Examines the file at `path` as the pre-start check does: its name, that it is a regular
// file, its first bytes, whether it fits the flash, and its content. The file is read once,
// whole (at most the flash's size); an image that passes keeps those bytes in `bytes`, so
// what was checked is what gets written, whatever happens to the file afterwards.
ImageInspection inspectImageFile(const std::string& path);

// Same checks on an open descriptor.
ImageInspection inspectImageFd(int fd, ImageKind kind);

// The image CheckImageFile last passed for `path`, as it was read then; null when that path
// was not the last one passed.
std::shared_ptr<const ImageInspection> lastCheckedImage(const std::string& path);
// Makes `image` (an inspection that passed) the one a download of `path` sends, as
// CheckImageFile does, for a caller that checked it its own way.
void rememberCheckedImage(const std::string& path, std::shared_ptr<const ImageInspection> image);

// "FPGA bitstream (.bit)" or "USB-controller image (.img)".
const char* imageKindName(ImageKind kind);
// The flash bytes an update's erase covers: "0x040000 to 0x0CFFFF".
std::string eraseRangeText(const FlashPlan& plan);
// What an update with an image that passed the check would do, one "Name: value" line each:
// file, kind, size, start address, the size record, the data pages, the sectors erased with
// their flash range, and a note when a controller image reaches into the bitstream's area.
// tarvixctl shows these before it asks; the maintenance window asks with them.
std::vector<std::string> describeImagePlan(const std::string& path, const ImageInspection& r);

// Scan of a whole FPGA file for the end-of-header marker FF FF FF BD B3, from index 2.
bool scanFpgaHeader(const uint8_t* data, uint64_t length);

}  // namespace tarvix::maint

// The pre-start check: true when the file at `path` may be downloaded. A refusal for a reason
// the user cannot see from the name (unreadable, too large) is logged. The image it passes is
// kept in memory, and that is what the download sends.
bool CheckImageFile(const char* path);

// Reads the whole FPGA file and scans it for the end-of-header marker; true when found.
// *totalSize is the file's length in every case (the size the download announces).
bool parseFpgaFileHeader(const char* path, uint32_t* totalSize);
// The same on an open descriptor, reading from offset 0.
bool parseFpgaFileHeader(int fd, uint32_t* totalSize);
