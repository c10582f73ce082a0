/*
 * Wraps read and pread in loops that retry EINTR and keep going after short reads until the
 * requested count, the end of the file or an error.
 */
#include "maintenance/FileReading.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace tarvix::maint {

size_t readUpTo(int fd, uint8_t* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::read(fd, data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero (end of file) or any other error ends the loop; the bytes read so far are still
    // counted.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool preadAll(int fd, uint8_t* data, size_t length, uint64_t offset) {
  while (length > 0) {
    const ssize_t n = ::pread(fd, data, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace tarvix::maint
