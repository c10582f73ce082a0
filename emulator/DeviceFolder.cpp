#include "emulator/DeviceFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/UniqueFd.h"
#include "common/files.h"
#include "common/text.h"
#include "emulator/EdidMemory.h"
#include "emulator/FlashMemory.h"
#include "link/HidReports.h"

namespace tarvix::emu {
namespace {

constexpr const char* kStateFile = "state";
constexpr const char* kLockFile = "lock";

bool writeFile(const std::filesystem::path& file, const std::string& text) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return false;
  const bool ok = writeAll(fd.get(), text.data(), text.size());
  return fd.close() && ok;
}

}  // namespace

bool DeviceFolder::readWrites(uint64_t& writes) const {
  uint8_t counter[8] = {};
  if (::pread(lockFd_.get(), counter, sizeof counter, 0) < 0) return false;
  writes = 0;
  for (int i = 7; i >= 0; --i) writes = (writes << 8) | counter[i];
  return true;
}

void DeviceFolder::lock() {
  while (::flock(lockFd_.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
}

void DeviceFolder::unlock() { ::flock(lockFd_.get(), LOCK_UN); }

DeviceFolder::DeviceFolder(std::filesystem::path dir, UniqueFd lockFd)
    : dir_(std::move(dir)), lockFd_(std::move(lockFd)) {}

DeviceFolder::~DeviceFolder() = default;

std::string DeviceFolder::edidFileName(uint8_t i2cAddress) {
  return "edid-" + hexText(i2cAddress, 2) + ".bin";
}

bool DeviceFolder::create(const std::filesystem::path& dir, const DeviceState& state,
                          std::string& error) {
  std::error_code ec;
  // Built beside its final name and renamed, so a reader never sees half a device.
  std::filesystem::path staging = dir;
  staging += ".new-" + std::to_string(::getpid());
  std::filesystem::remove_all(staging, ec);
  if (!std::filesystem::create_directory(staging, ec)) {
    error = staging.string() + ": " + ec.message();
    return false;
  }
  auto fail = [&](const std::string& what) {
    error = what;
    std::filesystem::remove_all(staging, ec);
    return false;
  };
  if (!writeFile(staging / kStateFile, state.serialize()))
    return fail((staging / kStateFile).string() + ": " + std::strerror(errno));
  const uint64_t zero = 0;
  if (!writeFile(staging / kLockFile, std::string(reinterpret_cast<const char*>(&zero), 8)))
    return fail((staging / kLockFile).string() + ": " + std::strerror(errno));
  if (!FlashMemory::createFile(staging / "flash.bin", error)) return fail(error);
  for (uint8_t a = 0x50; a <= 0x57; ++a) {
    if (a == link::kControllerI2cAddress) continue;
    if (!EdidMemory::createFile(staging / edidFileName(a), makeDefaultEdid(a)))
      return fail((staging / edidFileName(a)).string() + ": " + std::strerror(errno));
  }
  if (::rename(staging.c_str(), dir.c_str()) != 0)
    return fail(dir.string() + ": " + std::strerror(errno));
  return true;
}

std::unique_ptr<DeviceFolder> DeviceFolder::open(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat((dir / kStateFile).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  UniqueFd fd(::open((dir / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return nullptr;
  return std::unique_ptr<DeviceFolder>(new DeviceFolder(dir, std::move(fd)));
}

bool DeviceFolder::currentStamp(Stamp& stamp) const {
  if (!readWrites(stamp.writes)) return false;
  struct stat st {};
  if (::stat((dir_ / kStateFile).c_str(), &st) != 0) return false;
  stamp.inode = st.st_ino;
  stamp.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
  stamp.size = st.st_size;
  return true;
}

bool DeviceFolder::refresh(DeviceState& state) {
  Stamp now;
  if (!currentStamp(now)) return false;
  if (loaded_ && now == seen_) return true;
  const std::optional<std::string> text = readFile(dir_ / kStateFile);
  if (!text) return false;
  stateProblems_.clear();
  state = DeviceState::parse(*text, &stateProblems_);
  seen_ = now;
  loaded_ = true;
  return true;
}

bool DeviceFolder::store(const DeviceState& state) {
  std::filesystem::path temp = dir_ / "state.tmp";
  if (!writeFile(temp, state.serialize())) return false;
  if (::rename(temp.c_str(), (dir_ / kStateFile).c_str()) != 0) return false;
  // The counter catches writes that the coarse file times and a recycled inode would hide.
  uint64_t writes = 0;
  if (!readWrites(writes)) return false;
  ++writes;
  uint8_t counter[8];
  for (int i = 0; i < 8; ++i) counter[i] = static_cast<uint8_t>(writes >> (8 * i));
  if (::pwrite(lockFd_.get(), counter, sizeof counter, 0) != sizeof counter) return false;
  Stamp now;
  if (currentStamp(now)) {
    seen_ = now;
    loaded_ = true;
  }
  return true;
}

}  // namespace tarvix::emu

namespace tarvix::emu {

bool DeviceFolder::repair(const std::filesystem::path& dir, bool eraseFlash, std::string& error) {
  // Under the device's own lock, as every access of another process is.
  const UniqueFd lockFd(::open((dir / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lockFd) {
    error = (dir / kLockFile).string() + ": " + std::strerror(errno);
    return false;
  }
  while (::flock(lockFd.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  return repairLocked(dir, eraseFlash, error);
}

bool DeviceFolder::repairLocked(const std::filesystem::path& dir, bool eraseFlash,
                                std::string& error) {
  DeviceState state;
  if (const std::optional<std::string> text = readFile(dir / kStateFile))
    state = DeviceState::parse(*text);
  else
    state = DeviceState::fresh(DeviceIdentity{});
  const std::filesystem::path temp = dir / "state.tmp";
  if (!writeFile(temp, state.serialize()) ||
      ::rename(temp.c_str(), (dir / kStateFile).c_str()) != 0) {
    error = (dir / kStateFile).string() + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  const std::filesystem::path flash = dir / "flash.bin";
  const bool flashUsable = ::stat(flash.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                           st.st_size == static_cast<off_t>(FlashMemory::kSizeBytes);
  if (eraseFlash || !flashUsable) {
    // Beside it and renamed over: a process that has the old one mapped must not lose pages.
    const std::filesystem::path fresh = dir / "flash.bin.new";
    if (!FlashMemory::createFile(fresh, error)) return false;
    if (::rename(fresh.c_str(), flash.c_str()) != 0) {
      error = flash.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace tarvix::emu
