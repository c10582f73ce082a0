#pragma once
// The files of one emulated device in folder mode, DIR/devN/:
//   state          DeviceState as key=value text, replaced whole (write + rename) on change;
//                  one over 1 MiB is damaged and not read
//   lock           flock'ed around every access; its first 8 bytes count state writes
//   flash.bin      16 MiB flash image
//   edid-XX.bin    the EDID memory at I2C address 0xXX (50..57 except 55)
// Several processes share the folder; each keeps a parsed copy of the state and re-reads it
// only when the write counter or the state file's stat says another writer changed it.
// Not thread-safe: the owning device serialises access.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/UniqueFd.h"
#include "emulator/DeviceState.h"

namespace tarvix::emu {

class DeviceFolder {
 public:
  ~DeviceFolder();
  DeviceFolder(const DeviceFolder&) = delete;
  DeviceFolder& operator=(const DeviceFolder&) = delete;

  // Fills the new folder `dir` (which must not exist yet) with every file of a device. The
  // folder appears complete or not at all. False with `error` set on failure.
  static bool create(const std::filesystem::path& dir, const DeviceState& state,
                     std::string& error);
  // nullptr when `dir` holds no device.
  static std::unique_ptr<DeviceFolder> open(const std::filesystem::path& dir);

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path flashFile() const { return dir_ / "flash.bin"; }
  std::filesystem::path edidFile(uint8_t i2cAddress) const {
    return dir_ / edidFileName(i2cAddress);
  }

  static std::string edidFileName(uint8_t i2cAddress);  // "edid-50.bin"

  // The folder's exclusive lock, taken around every access and released by unlock().
  void lock();
  void unlock();

  // Under lock(): replaces `state` with the file's when another writer changed it since this
  // object last read or wrote it. False when the state file is gone, unreadable or too large.
  bool refresh(DeviceState& state);
  // Under lock(): writes `state` and tells other readers it changed. False with `error`
  // ("<file>: <errno text>") when it could not be kept; the file is then as it was and the
  // next refresh() reads it again.
  bool store(const DeviceState& state, std::string& error);
  // Why refresh() cannot read the state file of the device folder `dir`: "<file>: <reason>".
  static std::string unreadableState(const std::filesystem::path& dir);
  // What the last read of the state file could not take (see DeviceState::parse).
  const std::vector<std::string>& stateProblems() const { return stateProblems_; }

  // Repairs the folder of a device that cannot be used as it is: a state file that is missing
  // or has lines it cannot take is written afresh (keeping every line it can), a flash.bin
  // that is missing or not 16 MiB is replaced by an erased one, as is any flash.bin when
  // `eraseFlash`. Other processes keep what they have open until they let go of it.
  static bool repair(const std::filesystem::path& dir, bool eraseFlash, std::string& error);

 private:
  DeviceFolder(std::filesystem::path dir, UniqueFd lockFd);
  struct Stamp {
    uint64_t writes = 0;
    uint64_t inode = 0;
    int64_t mtimeNs = 0;
    int64_t size = -1;
    bool operator==(const Stamp&) const = default;
  };
  bool currentStamp(Stamp& stamp) const;
  static bool repairLocked(const std::filesystem::path& dir, bool eraseFlash, std::string& error);
  // The state-write counter in the lock file (little-endian; 0 while the file is empty).
  bool readWrites(uint64_t& writes) const;

  std::filesystem::path dir_;
  UniqueFd lockFd_;
  Stamp seen_;
  bool loaded_ = false;
  std::vector<std::string> stateProblems_;
};

}  // namespace tarvix::emu
