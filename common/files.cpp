/*
 * Read and write loops that retry on EINTR and continue after short transfers, plus an atomic file
 * writer built on them. writeFileAtomically creates an exclusive temporary file beside the target
 * and lets a callback fill it. It then optionally fsyncs, closes, and renames the temporary into
 * place, either replacing an existing path or refusing one. On every failure the temporary is
 * unlinked, and failed() sets both the message and errno. executablePath reads the /proc/self/exe
 * link.
 */
#include "common/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/UniqueFd.h"

namespace tarvix {

size_t readUpTo(int fd, void* data, size_t length) {
  auto* p = static_cast<uint8_t*>(data);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::read(fd, p + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    // Stops on end of file (0) or on any error other than EINTR; the returned count alone cannot
    // tell the two apart.
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

bool preadAll(int fd, void* data, size_t length, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = ::pread(fd, p, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A file that ends before `length` bytes have been read also returns false.
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool writeAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // An empty file yields an empty string, not nullopt.
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
  }
}

namespace {

// A new file beside `path` that nobody else can have opened or linked: an unguessable name,
// taken only when nothing has it.
UniqueFd createTemporary(const std::filesystem::path& path, mode_t mode,
                         std::filesystem::path& temp) {
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  // Within NAME_MAX whatever the target's name.
  const std::string base = "." + path.filename().string().substr(0, 200) + ".";
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[8] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      // Rare (no entropy yet); the name stays unique through O_EXCL, only guessable.
      const uint64_t mix = static_cast<uint64_t>(::getpid()) * 2654435761u + attempt;
      std::memcpy(random, &mix, sizeof random);
    }
    std::string name = base;
    // Each random byte selects one of the 62 characters by modulo.
    for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
    temp = folder / name;
    // O_EXCL together with O_NOFOLLOW fails on anything already at the name, symbolic links
    // included. Only EEXIST retries; any other error returns at once with errno intact.
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd || errno != EEXIST) return fd;
  }
  // After 100 collisions errno is still EEXIST from the last open, and the caller reports that.
  return UniqueFd();
}

bool failed(const std::filesystem::path& path, int error, std::string& why) {
  why = path.string() + ": " + std::strerror(error);
  // errno is set again after the string work, so the caller sees `error` rather than whatever the
  // formatting left behind.
  errno = error;
  return false;
}

}  // namespace

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                         std::string& error, AtomicWrite how) {
  return writeFileAtomically(
      path, [bytes](int fd) { return writeAll(fd, bytes.data(), bytes.size()); }, mode, error,
      how);
}

bool writeFileAtomically(const std::filesystem::path& path, const std::function<bool(int fd)>& fill,
                         mode_t mode, std::string& error, AtomicWrite how) {
  std::filesystem::path temp;
  UniqueFd fd = createTemporary(path, mode, temp);
  if (!fd) return failed(path, errno, error);
  // Every failure after creation removes the temporary, so none is left behind.
  auto discard = [&](int e) {
    ::unlink(temp.c_str());
    return failed(path, e, error);
  };
  // A replaced file keeps its permissions, as it would had it been written in place.
  struct stat old {};
  // lstat does not follow a link, so only a regular file at the path passes on its permission
  // bits.
  if (how.replace && ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(fd.get(), old.st_mode & 0777) != 0)
    return discard(errno);
  // Cleared so that a fill which fails without setting errno is reported as EIO.
  errno = 0;
  if (!fill(fd.get())) return discard(errno != 0 ? errno : EIO);
  if (how.sync && ::fsync(fd.get()) != 0) return discard(errno);
  // Some file systems report a failed write only at close.
  if (!fd.close()) return discard(errno);
  if (how.replace) {
    // rename replaces whatever is at the path, a symbolic link included, in one step.
    if (::rename(temp.c_str(), path.c_str()) != 0) return discard(errno);
  } else if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
    // EINVAL and ENOSYS mean the flag is unsupported; link then fails with EEXIST if the path
    // exists, leaving that path untouched.
    if (errno != EINVAL && errno != ENOSYS) return discard(errno);
    // A file system without the flag: a hard link is just as exclusive.
    if (::link(temp.c_str(), path.c_str()) != 0) return discard(errno);
    ::unlink(temp.c_str());
  }
  // fsync of the folder makes the new name itself durable; a failure here is ignored and the write
  // still counts as done.
  if (how.sync) {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
  }
  return true;
}

std::string executablePath() {
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // An unreadable link gives an empty string.
  return ec ? std::string() : path;
}

}  // namespace tarvix
