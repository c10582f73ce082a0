#pragma once
// Whole reads and writes on file descriptors and paths, retried across interruptions and short
// transfers, and the program's own file. Any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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

// The running program's own file, from /proc/self/exe; empty when it cannot be told.
std::string executablePath();

}  // namespace tarvix
