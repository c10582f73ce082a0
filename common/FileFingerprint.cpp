/*
 * Builds a FileFingerprint from stat or fstat results, so a file can be compared either by path or
 * by open descriptor using the same four fields; on failure both functions return false and leave
 * errno as the failed call set it.
 */
#include "common/FileFingerprint.h"

#include <sys/stat.h>

namespace tarvix {
namespace {

FileFingerprint fromStat(const struct stat& st) {
  FileFingerprint f;
  f.device = static_cast<uint64_t>(st.st_dev);
  f.inode = static_cast<uint64_t>(st.st_ino);
  f.size = static_cast<uint64_t>(st.st_size);
  // Modification time in nanoseconds; 3 s and 5 ns give 3000000005.
  f.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return f;
}

}  // namespace

bool fingerprintPath(const std::string& path, FileFingerprint& out) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  out = fromStat(st);
  return true;
}

bool fingerprintFd(int fd, FileFingerprint& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  out = fromStat(st);
  return true;
}

}  // namespace tarvix
