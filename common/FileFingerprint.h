#pragma once
// Identity of a file's contents as the file system sees them: two equal fingerprints mean
// the file was neither replaced nor written in between.

#include <cstdint>
#include <string>

namespace tarvix {

struct FileFingerprint {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileFingerprint&) const = default;
};

// False when the file cannot be examined (errno tells why).
bool fingerprintPath(const std::string& path, FileFingerprint& out);
bool fingerprintFd(int fd, FileFingerprint& out);

}  // namespace tarvix
