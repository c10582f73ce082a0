#pragma once
// One writer per physical device, across processes: an flock()ed lock file named after the
// device's USB port path (such as 1-2.3), in $XDG_RUNTIME_DIR, else /tmp. Whoever writes the
// flash, an EDID, the names or the serial, changes the transfer mode or resets the device
// holds it for the whole operation, including the wait for the device to come back. The
// kernel drops the lock when its holder dies, so a crash never blocks the next writer.
// Plain POSIX; any thread. Locks are per open file: two holders in one process exclude each
// other too.

#include <optional>
#include <string>

#include "common/UniqueFd.h"

namespace tarvix::os {

class DeviceLock {
 public:
  DeviceLock(DeviceLock&& other) noexcept = default;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();  // releases the lock; the file stays for the next holder

  const std::string& path() const { return path_; }

 private:
  friend std::optional<DeviceLock> tryLockDevice(const std::string&, const std::string&,
                                                 std::string&);
  DeviceLock(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  void release();

  UniqueFd fd_;
  std::string path_;
};

// Takes the lock of the device at USB port `portPath` without waiting. `what` names the
// operation for a second comer, as a noun phrase: "a firmware update". On refusal, nullopt
// and `busyMessage` says why: "device busy: a firmware update is running (pid 1234)" when
// another holder has it, or why the lock file cannot be used.
std::optional<DeviceLock> tryLockDevice(const std::string& portPath, const std::string& what,
                                        std::string& busyMessage);

// The lock file used for `portPath` (for messages and tests).
std::string deviceLockPath(const std::string& portPath);

}  // namespace tarvix::os
