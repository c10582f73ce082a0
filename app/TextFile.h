#pragma once
// The windows' two small text files (CHECK.ITEMS.TXT, TARVIX_ADVANCED.TXT): read only when they
// are regular files of bounded size, opened without blocking, CRLF or LF line ends alike.

#include <optional>
#include <string>
#include <vector>

namespace tarvix::app {

// The first `count` lines without their line ends (missing lines empty). nullopt when there is
// no such file, and also, with a log line, when it is not a file the program reads.
std::optional<std::vector<std::string>> readTextLines(const std::string& path, size_t count);

}  // namespace tarvix::app
