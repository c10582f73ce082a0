/*
 * Keeps a per-user named lock as an exclusive flock on a file in the private runtime folder.
 * open() creates or reuses the file. tryAcquire() then locks without waiting, and acquire() waits
 * for the lock. Every open() first calls release(), so one object holds at most one name at a
 * time.
 */
#include "platform/os/NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/os/PrivateDir.h"

namespace tarvix::platform {

// The lock held here is released first, so assigning over a holder frees its name.
NamedLock& NamedLock::operator=(NamedLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

std::string NamedLock::pathFor(const std::string& name, std::string* error) {
  std::string why;
  const std::string dir = os::privateRuntimeDir(why);
  if (dir.empty()) {
    if (error) *error = why;
    return {};
  }
  return dir + "/tarvix-" + name + ".lock";
}

bool NamedLock::open(const std::string& name, std::string* error) {
  release();
  const std::string path = pathFor(name, error);
  if (path.empty()) return false;
  // O_NOFOLLOW refuses a link planted at the lock path; mode 0600 applies only when the file is
  // created.
  fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd_) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool NamedLock::tryAcquire(const std::string& name, bool* busy, std::string* error) {
  if (busy) *busy = false;
  if (!open(name, error)) return false;
  // With LOCK_NB, flock fails with EWOULDBLOCK instead of waiting when another open file holds the
  // lock.
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
  // errno is copied before fd_.reset(), whose close could overwrite it.
  const int e = errno;
  fd_.reset();
  if (e == EWOULDBLOCK) {
    if (busy) *busy = true;
  } else if (error) {
    *error = pathFor(name) + ": " + std::strerror(e);
  }
  return false;
}

bool NamedLock::acquire(const std::string& name, std::string* error) {
  if (!open(name, error)) return false;
  int r;
  // A signal during the wait makes flock fail with EINTR; the loop waits again instead of
  // reporting failure.
  do {
    r = ::flock(fd_.get(), LOCK_EX);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return true;
  if (error) *error = pathFor(name) + ": " + std::strerror(errno);
  fd_.reset();
  return false;
}

void NamedLock::release() {
  if (!fd_) return;
  ::flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

}  // namespace tarvix::platform
