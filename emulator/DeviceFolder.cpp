#include "emulator/DeviceFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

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

// A state file is a few KB of key=value lines; anything past this is damage, not state, and
// is not read whole on every access.
constexpr size_t kMaxStateBytes = size_t{1} << 20;

// Written beside the old file and renamed over it: other processes read these at any time.
bool replaceFile(const std::filesystem::path& file, const std::string& text,
                    std::string& error) {
  return writeFileAtomically(file, text, 0644, error, {.replace = true, .sync = false});
}

// The state file's text, or why it is not read. With `head` a file that is too large gives
// its first kMaxStateBytes, cut after the last whole line.
std::optional<std::string> readStateFile(const std::filesystem::path& file, std::string& why,
                                         bool head = false) {
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return std::nullopt;
  }
  // Read up to past the limit, not by fstat's size: the file may grow meanwhile.
  std::string text;
  char buf[4096];
  for (size_t n; text.size() <= kMaxStateBytes && (n = readUpTo(fd.get(), buf, sizeof buf)) > 0;)
    text.append(buf, n);
  if (text.size() > kMaxStateBytes) {
    if (head) {
      text.resize(text.rfind('\n', kMaxStateBytes - 1) + 1);  // npos + 1: nothing
      return text;
    }
    why = (st.st_size > static_cast<off_t>(kMaxStateBytes)
               ? std::to_string(static_cast<long long>(st.st_size)) + " bytes"
               : std::string("over 1 MiB")) +
          ", too large for a state file (a few KB); it is not read";
    return std::nullopt;
  }
  return text;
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
  std::string why;
  if (!replaceFile(staging / kStateFile, state.serialize(), why)) return fail(why);
  const uint64_t zero = 0;
  if (!replaceFile(staging / kLockFile, std::string(reinterpret_cast<const char*>(&zero), 8),
                      why))
    return fail(why);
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
  std::string why;
  const std::optional<std::string> text = readStateFile(dir_ / kStateFile, why);
  if (!text) return false;
  stateProblems_.clear();
  state = DeviceState::parse(*text, &stateProblems_);
  seen_ = now;
  loaded_ = true;
  return true;
}

bool DeviceFolder::store(const DeviceState& state, std::string& error) {
  // Until a write succeeds, the file is what counts: the next refresh reads it again.
  loaded_ = false;
  if (!replaceFile(dir_ / kStateFile, state.serialize(), error)) return false;
  // The counter catches writes that the coarse file times and a recycled inode would hide.
  const std::string lockFile = (dir_ / kLockFile).string();
  uint64_t writes = 0;
  if (!readWrites(writes)) {
    error = lockFile + ": " + std::strerror(errno);
    return false;
  }
  ++writes;
  uint8_t counter[8];
  for (int i = 0; i < 8; ++i) counter[i] = static_cast<uint8_t>(writes >> (8 * i));
  const ssize_t written = ::pwrite(lockFd_.get(), counter, sizeof counter, 0);
  if (written != sizeof counter) {
    error = lockFile + ": " + std::strerror(written < 0 ? errno : EIO);
    return false;
  }
  Stamp now;
  if (currentStamp(now)) {
    seen_ = now;
    loaded_ = true;
  }
  return true;
}

std::string DeviceFolder::unreadableState(const std::filesystem::path& dir) {
  std::string why;
  if (readStateFile(dir / kStateFile, why)) return dir.string() + ": no readable state file";
  return (dir / kStateFile).string() + ": " + why;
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
  std::string why;
  // Of an oversized file, the lines at its start are kept.
  if (const std::optional<std::string> text = readStateFile(dir / kStateFile, why, true))
    state = DeviceState::parse(*text);
  else
    state = DeviceState::fresh(DeviceIdentity{});
  if (!replaceFile(dir / kStateFile, state.serialize(), error)) return false;
  struct stat st {};
  const std::filesystem::path flash = dir / "flash.bin";
  const bool flashUsable = ::stat(flash.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                           st.st_size == static_cast<off_t>(FlashMemory::kSizeBytes);
  // A new file, not the old one rewritten: a process that has the old one mapped must not lose
  // pages.
  if ((eraseFlash || !flashUsable) && !FlashMemory::createFile(flash, error)) return false;
  return true;
}

}  // namespace tarvix::emu
