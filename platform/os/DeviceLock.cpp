#include "platform/os/DeviceLock.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "common/files.h"
#include "platform/os/PrivateDir.h"

namespace tarvix::os {
namespace {

// A note is one line of purpose and one of the start time; anything longer is not ours.
constexpr size_t kMaxNoteBytes = 512;

struct NodeId {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned long long inode = 0;
};

NodeId nodeIdOf(const struct stat& st) {
  return {::major(st.st_dev), ::minor(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
}

std::string noteName(pid_t pid, const NodeId& id) {
  char name[96];
  std::snprintf(name, sizeof name, "tarvix-writer-%d-%x-%x-%llu", static_cast<int>(pid), id.major,
                id.minor, id.inode);
  return name;
}

// The process holding an flock on the node `id`, from the kernel's lock table; 0 when none is
// listed (or the table cannot be read).
pid_t flockHolder(const NodeId& id) {
  std::ifstream table("/proc/locks");
  std::string line;
  while (std::getline(table, line)) {
    // "1: FLOCK  ADVISORY  WRITE 6399 fe:00:10953115 0 EOF"; waiters carry "->" and hold nothing.
    std::istringstream in(line);
    std::string number, kind, mode, access, where;
    long pid = 0;
    if (!(in >> number >> kind) || kind != "FLOCK") continue;
    if (!(in >> mode >> access >> pid >> where)) continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    if (major == id.major && minor == id.minor && inode == id.inode && pid > 0)
      return static_cast<pid_t>(pid);
  }
  return 0;
}

std::string printable(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return text;
}

std::string clockText(std::time_t since) {
  std::tm then{}, today{};
  const std::time_t now = std::time(nullptr);
  localtime_r(&since, &then);
  localtime_r(&now, &today);
  char text[32];
  const bool sameDay = then.tm_year == today.tm_year && then.tm_yday == today.tm_yday;
  std::strftime(text, sizeof text, sameDay ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &then);
  return text;
}

// The note of `pid` for node `id`, believed only when the holder's user owns it and its
// folder: "a firmware update is running (pid 1234, since 10:32:05)". Empty when there is none.
std::string noteOf(pid_t pid, uid_t uid, const NodeId& id) {
  std::vector<std::string> folders;
  std::string ignored;
  if (uid == ::geteuid()) {
    const std::string own = privateRuntimeDir(ignored);
    if (!own.empty()) folders.push_back(own);
  }
  folders.push_back("/run/user/" + std::to_string(uid));
  folders.push_back(fallbackRuntimeDir(uid));
  for (const std::string& folder : folders) {
    if (!isPrivateDir(folder, uid, ignored)) continue;
    const std::string path = folder + "/" + noteName(pid, id);
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid ||
        st.st_size > static_cast<off_t>(kMaxNoteBytes))
      continue;
    char text[kMaxNoteBytes + 1] = {};
    const size_t n = readUpTo(fd.get(), text, kMaxNoteBytes);
    std::istringstream in(std::string(text, n));
    std::string what;
    long long since = 0;
    if (!std::getline(in, what) || what.empty() || !(in >> since) || since <= 0) continue;
    return printable(what) + " is running (pid " + std::to_string(pid) + ", since " +
           clockText(static_cast<std::time_t>(since)) + ")";
  }
  return {};
}

std::string busyText(const struct stat& node) {
  const NodeId id = nodeIdOf(node);
  const pid_t pid = flockHolder(id);
  if (pid <= 0) return "device busy: another program is changing it";
  struct stat proc {};
  const bool known = ::stat(("/proc/" + std::to_string(pid)).c_str(), &proc) == 0;
  if (known) {
    const std::string note = noteOf(pid, proc.st_uid, id);
    if (!note.empty()) return "device busy: " + note;
  }
  std::string text = "device busy: another program is changing it (pid " + std::to_string(pid);
  if (known && proc.st_uid != ::geteuid()) {
    struct passwd entry {}, *found = nullptr;
    char buffer[1024];
    const bool named = ::getpwuid_r(proc.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found;
    text += ", user " + (named ? printable(found->pw_name) : std::to_string(proc.st_uid));
  }
  return text + ")";
}

// Opens the node to lock. For writing: whoever cannot write the device must not be able to
// hold its lock. Never a FIFO that would block, never our controlling terminal, and never a
// link outside /dev, whose links are the system's own (device managers and sandboxes may give
// a node as one).
UniqueFd openLockNode(const std::string& path, struct stat& st, std::string& why) {
  const bool inDev = path.rfind("/dev/", 0) == 0 && path.find("/..") == std::string::npos;
  const int noFollow = inDev ? 0 : O_NOFOLLOW;
  UniqueFd fd(::open(path.c_str(), O_RDWR | noFollow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    why = "cannot take the writer lock on " + path + ": " + std::strerror(errno);
    return {};
  }
  if (::fstat(fd.get(), &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISREG(st.st_mode))) {
    why = "cannot take the writer lock on " + path + ": not a device node or lock file";
    return {};
  }
  return fd;
}

// 0 when taken, else the errno of the refusal (EWOULDBLOCK: someone holds it).
int lockExclusive(int fd) {
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? 0 : errno;
}

std::string refusal(int error, const std::string& path, const struct stat& st) {
  if (error == EWOULDBLOCK) return busyText(st);
  return "cannot take the writer lock on " + path + ": " + std::strerror(error);
}

}  // namespace

std::optional<DeviceLock> tryLockDevice(const std::string& lockFile, const std::string& what,
                                        std::string& busyMessage) {
  struct stat st {};
  UniqueFd fd = openLockNode(lockFile, st, busyMessage);
  if (!fd) return std::nullopt;
  if (const int error = lockExclusive(fd.get())) {
    busyMessage = refusal(error, lockFile, st);
    return std::nullopt;
  }
  return DeviceLock(std::move(fd), lockFile, what);
}

DeviceLock::DeviceLock(UniqueFd fd, std::string path, std::string what)
    : fd_(std::move(fd)), path_(std::move(path)), what_(std::move(what)), since_(std::time(nullptr)) {
  writeNote();
}

bool DeviceLock::moveTo(const std::string& lockFile, std::string& busyMessage) {
  struct stat now {}, held {};
  UniqueFd fd = openLockNode(lockFile, now, busyMessage);
  if (!fd) return false;
  if (fd_ && ::fstat(fd_.get(), &held) == 0 && held.st_dev == now.st_dev &&
      held.st_ino == now.st_ino) {
    path_ = lockFile;
    return true;
  }
  if (const int error = lockExclusive(fd.get())) {
    busyMessage = refusal(error, lockFile, now);
    return false;
  }
  removeNote();
  if (fd_) ::flock(fd_.get(), LOCK_UN);
  fd_ = std::move(fd);
  path_ = lockFile;
  writeNote();
  return true;
}

void DeviceLock::writeNote() {
  std::string ignored;
  const std::string folder = privateRuntimeDir(ignored);
  struct stat st {};
  if (folder.empty() || !fd_ || ::fstat(fd_.get(), &st) != 0) return;
  const std::string path = folder + "/" + noteName(::getpid(), nodeIdOf(st));
  const std::string text = what_ + "\n" + std::to_string(static_cast<long long>(since_)) + "\n";
  // Our own folder: a name already there is a stale note of ours.
  ::unlink(path.c_str());
  UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out || !writeAll(out.get(), text.data(), text.size())) {
    ::unlink(path.c_str());
    return;
  }
  notePath_ = path;
}

void DeviceLock::removeNote() {
  if (!notePath_.empty()) ::unlink(notePath_.c_str());
  notePath_.clear();
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      what_(std::move(other.what_)),
      since_(other.since_),
      notePath_(std::exchange(other.notePath_, {})) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    what_ = std::move(other.what_);
    since_ = other.since_;
    notePath_ = std::exchange(other.notePath_, {});
  }
  return *this;
}

DeviceLock::~DeviceLock() { release(); }

void DeviceLock::release() {
  if (!fd_) return;
  // A note left behind would name a process that no longer holds the lock.
  removeNote();
  ::flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

}  // namespace tarvix::os
