#pragma once
// One writer per physical device, across processes, users and environments: an exclusive
// flock() on the device's own node, the hidraw node that every writer opens anyway (an
// emulated device has a lock file in its folder instead). Only those who may write the device
// can open its node for writing, so nobody else can hold, plant or fake the lock, and a
// desktop session, ssh, cron and sudo all meet on the same node. Whoever writes the flash, an
// EDID, the names, the serial or raw registers, changes the transfer mode or saves holds it for
// the whole operation. The kernel drops the lock when its holder dies, so a crash never blocks
// the next writer.
//
// Who holds a lock, for what and since when is told from a note the holder keeps in its own
// private runtime folder; a second comer learns the holder's pid from the kernel's lock table
// and believes only a note that the holder's user owns. Plain POSIX; any thread. Locks are per
// open file: two holders in one process exclude each other too.

#include <ctime>
#include <optional>
#include <string>

#include "common/UniqueFd.h"

namespace tarvix::os {

class DeviceLock {
 public:
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();  // releases the lock and removes the holder's note

  // The node (or lock file) the lock is held on.
  const std::string& path() const { return path_; }

  // A reset makes a device leave the bus and come back under a new node: the lock moves to
  // `lockFile`, the node it has now (nothing happens when it is the node already held). False
  // with `busyMessage` when another writer took the new node first; the old lock is then kept.
  bool moveTo(const std::string& lockFile, std::string& busyMessage);

 private:
  friend std::optional<DeviceLock> tryLockDevice(const std::string&, const std::string&,
                                                 std::string&);
  DeviceLock(UniqueFd fd, std::string path, std::string what);
  void writeNote();
  void removeNote();
  void release();

  UniqueFd fd_;
  std::string path_;
  std::string what_;
  std::time_t since_ = 0;
  std::string notePath_;
};

// Takes the writer lock on `lockFile` (see above) without waiting. `what` names the operation
// for a second comer, as a noun phrase: "a firmware update". On refusal, nullopt and
// `busyMessage` says why: "device busy: a firmware update is running (pid 1234, since
// 10:32:05)" when another holder has it, or why the node cannot be used.
std::optional<DeviceLock> tryLockDevice(const std::string& lockFile, const std::string& what,
                                        std::string& busyMessage);

}  // namespace tarvix::os
