#pragma once
// Reading the files a user hands the program (images, EDIDs, the small text files): only
// regular files are read, opened without blocking, so a FIFO, a device node or a directory
// named like one is refused instead of hanging the caller. Any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/files.h"

namespace tarvix {

// Opens `path` for reading when it is a regular file; -1 otherwise, with `why` naming what
// it is ("/x.bin is a FIFO, not a regular file", "cannot open /x.bin: No such file or
// directory"). `error` receives the errno of a failed open (0 when it opened but is no
// regular file).
int openRegularFile(const std::string& path, std::string& why, int* error = nullptr);

// The whole of a regular file of at most `maxBytes`; false with `why` otherwise.
bool readRegularFile(const std::string& path, size_t maxBytes, std::vector<uint8_t>& contents,
                     std::string& why);

// What a file type is, in words: "a directory", "a FIFO", ...
const char* fileTypeName(unsigned mode);

}  // namespace tarvix
