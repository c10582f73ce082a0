#pragma once
// Whole reads from file descriptors, retried across interruptions and short reads. Any thread.

#include <cstddef>
#include <cstdint>

namespace tarvix::maint {

// Reads up to `length` bytes from the descriptor's position; fewer only at the end of the file
// or on an error.
size_t readUpTo(int fd, uint8_t* data, size_t length);

// Reads exactly `length` bytes at `offset` without moving the position; false when the file
// ends first or a read fails.
bool preadAll(int fd, uint8_t* data, size_t length, uint64_t offset);

}  // namespace tarvix::maint
