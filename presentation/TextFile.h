#pragma once
// The two small text files (CHECK.ITEMS.TXT, TARVIX_ADVANCED.TXT): read only when they
// are regular files of bounded size holding text, opened without blocking, CRLF or LF line
// ends alike.

#include <optional>
#include <string>
#include <vector>

namespace tarvix::presentation {

struct TextFileContents {
  enum class Found {
    Nothing,  // no such file
    Refused,  // not a file the program reads: not regular, too large or binary (logged)
    Text,
  };
  Found found = Found::Nothing;
  std::string bytes;  // the whole file, as it is, when found is Text
};

TextFileContents readTextFile(const std::string& path);

// The first `count` lines of `bytes` without their line ends (missing lines empty).
std::vector<std::string> firstLines(const std::string& bytes, size_t count);

// `bytes` with its first lines.size() lines replaced by those that have a value (a line that
// is missing is added empty), each ending as the file's lines do; everything else is kept byte
// for byte.
std::string replaceFirstLines(const std::string& bytes,
                              const std::vector<std::optional<std::string>>& lines);

// The first `count` lines without their line ends (missing lines empty). nullopt when there is
// no such file, and also, with a log line, when it is not a file the program reads.
std::optional<std::vector<std::string>> readTextLines(const std::string& path, size_t count);

}  // namespace tarvix::presentation
