#pragma once
// Whole reads and writes on file descriptors and paths, retried across interruptions and short
// transfers, and the program's own file. Any thread.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvix {

// Reads up to `length` bytes from the descriptor's position; fewer only at the end of the file
// or on an error.
size_t readUpTo(int fd, void* data, size_t length);

// Reads exactly `length` bytes at `offset` without moving the position; false when the file
// ends first or a read fails.
bool preadAll(int fd, void* data, size_t length, uint64_t offset);

// Writes all `size` bytes at the descriptor's position; false (errno set) when a write fails.
bool writeAll(int fd, const void* data, size_t size);

// Everything in the file at `path`, read to its end; nullopt when it cannot be opened or a read
// fails. Any kind of file is opened: callers that take a user's path check it first.
std::optional<std::string> readFile(const std::filesystem::path& path);

// How writeFileAtomically treats what is already at the path.
struct AtomicWrite {
  // False: an existing file (or link, or anything) at the path is kept and the write fails
  // with EEXIST.
  bool replace = true;
  // Flush the data to the disk before it takes the path (a file that must survive a crash).
  bool sync = true;
};

// Makes `path` hold `bytes`, all of them or none: they go to a new file beside it, created
// with O_EXCL (so a link or file planted under the temporary's name is never written
// through), which is then renamed over `path`. A symbolic link at `path` is replaced, not
// followed. The new file has `mode` (less the umask), or the permissions of the regular file
// it replaces. False with `error` ("<file>: <reason>") and errno set when anything fails;
// `path` is then as it was and no temporary is left.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                         std::string& error, AtomicWrite how = {});
// The same with the content written by `fill` into the new file's descriptor (false, errno
// set, when it fails): for files too large to hold in memory at once.
bool writeFileAtomically(const std::filesystem::path& path, const std::function<bool(int fd)>& fill,
                         mode_t mode, std::string& error, AtomicWrite how = {});

// The running program's own file, from /proc/self/exe; empty when it cannot be told.
std::string executablePath();

}  // namespace tarvix
