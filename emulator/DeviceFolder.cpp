#include "emulator/DeviceFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "emulator/EdidMemory.h"
#include "emulator/FlashMemory.h"
#include "link/HidReports.h"

namespace tarvix::emu {
namespace {

constexpr const char* kStateFile = "state";
constexpr const char* kLockFile = "lock";

bool writeWhole(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool writeFile(const std::filesystem::path& file, const std::string& text) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = writeWhole(fd, text.data(), text.size());
  return ::close(fd) == 0 && ok;
}

bool readFile(const std::filesystem::path& file, std::string& text) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

bool DeviceFolder::readWrites(uint64_t& writes) const {
  uint8_t counter[8] = {};
  if (::pread(lockFd_, counter, sizeof counter, 0) < 0) return false;
  writes = 0;
  for (int i = 7; i >= 0; --i) writes = (writes << 8) | counter[i];
  return true;
}

void DeviceFolder::lock() {
  while (::flock(lockFd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void DeviceFolder::unlock() { ::flock(lockFd_, LOCK_UN); }

DeviceFolder::DeviceFolder(std::filesystem::path dir, int lockFd)
    : dir_(std::move(dir)), lockFd_(lockFd) {}

DeviceFolder::~DeviceFolder() { ::close(lockFd_); }

std::string DeviceFolder::edidFileName(uint8_t i2cAddress) {
  char name[16];
  std::snprintf(name, sizeof name, "edid-%02X.bin", i2cAddress);
  return name;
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
  int fd = ::open((dir / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  return std::unique_ptr<DeviceFolder>(new DeviceFolder(dir, fd));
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
  std::string text;
  if (!readFile(dir_ / kStateFile, text)) return false;
  stateProblems_.clear();
  state = DeviceState::parse(text, &stateProblems_);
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
  if (::pwrite(lockFd_, counter, sizeof counter, 0) != sizeof counter) return false;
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
  const int lockFd = ::open((dir / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) {
    error = (dir / kLockFile).string() + ": " + std::strerror(errno);
    return false;
  }
  while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }
  const bool done = repairLocked(dir, eraseFlash, error);
  ::close(lockFd);
  return done;
}

bool DeviceFolder::repairLocked(const std::filesystem::path& dir, bool eraseFlash,
                                std::string& error) {
  std::string text;
  DeviceState state;
  if (readFile(dir / kStateFile, text))
    state = DeviceState::parse(text);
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
