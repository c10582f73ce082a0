#include "platform/os/DeviceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/UniqueFd.h"

namespace tarvix::os {
namespace {

// The holder's pid and operation: "1234 a firmware update\n". Bounded, a stranger may have
// written the file.
constexpr size_t kMaxHolderText = 256;

std::string holderText(int fd) {
  char text[kMaxHolderText + 1] = {};
  ssize_t n;
  do {
    n = ::pread(fd, text, kMaxHolderText, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return {};
  std::string line(text, static_cast<size_t>(n));
  line = line.substr(0, line.find('\n'));
  const size_t space = line.find(' ');
  if (space == std::string::npos || space == 0 || space + 1 >= line.size()) return {};
  for (size_t i = 0; i < space; ++i)
    if (line[i] < '0' || line[i] > '9') return {};
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return line.substr(space + 1) + " is running (pid " + line.substr(0, space) + ")";
}

void writeHolder(int fd, const std::string& what) {
  const std::string text = std::to_string(::getpid()) + " " + what + "\n";
  if (::ftruncate(fd, 0) != 0) return;
  ssize_t n;
  do {
    n = ::pwrite(fd, text.data(), text.size(), 0);
  } while (n < 0 && errno == EINTR);
}

}  // namespace

std::string deviceLockPath(const std::string& portPath) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = runtime && *runtime == '/' ? runtime : "/tmp";
  std::string name;
  for (char c : portPath) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                       (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_';
    name += plain ? c : '_';
  }
  return dir + "/tarvix-device-" + name + ".lock";
}

std::optional<DeviceLock> tryLockDevice(const std::string& portPath, const std::string& what,
                                        std::string& busyMessage) {
  const std::string path = deviceLockPath(portPath);
  // No symbolic links: /tmp is shared with every other user.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd && errno == EACCES) fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    busyMessage = "cannot use the device lock " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    busyMessage = "cannot use the device lock " + path + ": not a regular file";
    return std::nullopt;
  }
  int rc;
  do {
    rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      const std::string holder = holderText(fd.get());
      busyMessage = "device busy: " + (holder.empty() ? "another program is changing it" : holder);
    } else {
      busyMessage = "cannot take the device lock " + path + ": " + std::strerror(error);
    }
    return std::nullopt;
  }
  writeHolder(fd.get(), what);
  return DeviceLock(std::move(fd), path);
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
  }
  return *this;
}

DeviceLock::~DeviceLock() { release(); }

void DeviceLock::release() {
  if (!fd_) return;
  // A stale holder text would name a process that no longer holds the lock.
  if (::ftruncate(fd_.get(), 0) != 0) {
  }
  ::flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

}  // namespace tarvix::os
