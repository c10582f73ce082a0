#pragma once
// Named inter-process locks of one user: a lock file in the user's private runtime folder
// (see PrivateDir.h) held with flock; no other user can create, plant or hold it. The kernel drops the lock when its holder dies, so a crashed
// instance never blocks the next start. The file descriptor is close-on-exec, so a process the
// holder starts does not inherit the lock.

#include <string>

#include "common/UniqueFd.h"

namespace tarvix::platform {

class NamedLock {
 public:
  NamedLock() = default;
  ~NamedLock() { release(); }
  NamedLock(NamedLock&& other) noexcept = default;
  NamedLock& operator=(NamedLock&& other) noexcept;
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Takes the lock if nobody holds it. False when another holder has it, or when the lock
  // file cannot be made (`error` then says why and `busy` is false).
  bool tryAcquire(const std::string& name, bool* busy = nullptr, std::string* error = nullptr);
  // Waits for the lock. False only when the lock file cannot be made.
  bool acquire(const std::string& name, std::string* error = nullptr);
  void release();
  bool held() const { return static_cast<bool>(fd_); }

  // Where the lock file of `name` lives; empty, with `error` saying why, when the user has no
  // private runtime folder.
  static std::string pathFor(const std::string& name, std::string* error = nullptr);

 private:
  bool open(const std::string& name, std::string* error);
  UniqueFd fd_;
};

}  // namespace tarvix::platform
