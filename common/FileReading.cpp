#include "common/FileReading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/UniqueFd.h"

namespace tarvix {

const char* fileTypeName(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG:
      return "a regular file";
    case S_IFDIR:
      return "a directory";
    case S_IFIFO:
      return "a FIFO";
    case S_IFCHR:
      return "a character device";
    case S_IFBLK:
      return "a block device";
    case S_IFSOCK:
      return "a socket";
    case S_IFLNK:
      return "a symbolic link";
  }
  return "not a file";
}

int openRegularFile(const std::string& path, std::string& why, int* error) {
  if (error) *error = 0;
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    const int e = errno;
    if (error) *error = e;
    why = "cannot open " + path + ": " + std::strerror(e);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    const int e = errno;
    if (error) *error = e;
    why = "cannot examine " + path + ": " + std::strerror(e);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    why = path + " is " + fileTypeName(st.st_mode) + ", not a regular file";
    return -1;
  }
  // Reads of a regular file never block; clear the flag so nothing else sees it.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd.release();
}

bool readRegularFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& contents,
                     std::string& why) {
  const UniqueFd fd(openRegularFile(path, why));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) > maxBytes) {
    why = path + " is " + std::to_string(static_cast<long long>(st.st_size)) +
          " bytes; at most " + std::to_string(maxBytes) + " are read";
    return false;
  }
  contents.resize(static_cast<size_t>(st.st_size));
  // The file may have shrunk since; what is there is what counts.
  contents.resize(readUpTo(fd.get(), contents.data(), contents.size()));
  return true;
}

}  // namespace tarvix
