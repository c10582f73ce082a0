/*
 * Reads the two small text files and takes out or replaces their first lines. readTextFile decides
 * whether a path is absent, refused or text, and logs each refusal. firstLines and
 * replaceFirstLines both walk the bytes with lineAt, so LF and CRLF ends are handled the same way.
 * readTextLines chains the read and the split, and returns nullopt for anything other than text.
 */
#include "presentation/TextFile.h"

#include <cstdint>
#include <filesystem>

#include "common/log.h"
#include "common/FileReading.h"

namespace tarvix::presentation {
namespace {

constexpr size_t kMaxFileBytes = 64 * 1024;  // a few short lines; anything larger is not ours

// Where a line starts, where its text ends (before \r\n or \n) and where the next begins;
// the last line may have no \n.
struct Line {
  size_t start;
  size_t textEnd;
  size_t next;
  bool ended;
};

// Example: for "ab\r\ncd", start 0 gives textEnd 2, next 4 and ended; start 4 gives textEnd 6,
// next 6 and not ended. The end > start test keeps an empty line from trimming the character
// before its start.
Line lineAt(const std::string& bytes, size_t start) {
  const size_t newline = bytes.find('\n', start);
  const size_t end = newline == std::string::npos ? bytes.size() : newline;
  const size_t textEnd = end > start && bytes[end - 1] == '\r' ? end - 1 : end;
  if (newline == std::string::npos) return {start, textEnd, bytes.size(), false};
  return {start, textEnd, newline + 1, true};
}

}  // namespace

TextFileContents readTextFile(const std::string& path) {
  TextFileContents file;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and is refused
  // later. An error status counts as absent.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return file;
  std::vector<uint8_t> bytes;
  std::string why;
  // Set before the checks so that every early return below reports Refused.
  file.found = TextFileContents::Found::Refused;
  if (!readRegularFile(path, kMaxFileBytes, bytes, why)) {
    log_message("Ignoring %s: %s", path.c_str(), why.c_str());
    return file;
  }
  // A single zero byte anywhere is enough to treat the whole file as binary.
  for (uint8_t b : bytes) {
    if (b == 0) {
      log_message("Ignoring %s: it holds binary data, not text", path.c_str());
      return file;
    }
  }
  file.found = TextFileContents::Found::Text;
  file.bytes.assign(bytes.begin(), bytes.end());
  return file;
}

std::vector<std::string> firstLines(const std::string& bytes, size_t count) {
  // Sized up front, so lines past the end of the bytes stay empty strings; a count of 0 reads
  // nothing.
  std::vector<std::string> lines(count);
  size_t pos = 0;
  for (std::string& line : lines) {
    if (pos >= bytes.size()) break;
    const Line l = lineAt(bytes, pos);
    line = bytes.substr(l.start, l.textEnd - l.start);
    pos = l.next;
  }
  return lines;
}

std::string replaceFirstLines(const std::string& bytes,
                              const std::vector<std::optional<std::string>>& lines) {
  // An added line takes the ending of the first line: CRLF when it ends in \r\n, otherwise LF,
  // which is also used for a file with no newline at all.
  const size_t firstEnd = bytes.find('\n');
  const std::string ending =
      firstEnd != std::string::npos && firstEnd > 0 && bytes[firstEnd - 1] == '\r' ? "\r\n" : "\n";
  std::string out;
  size_t pos = 0;
  for (const std::optional<std::string>& replacement : lines) {
    // Past the end of the bytes, lineAt yields an empty line with no end, so a missing line comes
    // out as its replacement or as empty text, followed by the file's ending.
    const Line l = lineAt(bytes, pos);
    out += replacement ? *replacement : bytes.substr(l.start, l.textEnd - l.start);
    // A line keeps its own end; one without (the file's last) takes the file's.
    out += l.ended ? bytes.substr(l.textEnd, l.next - l.textEnd) : ending;
    pos = l.next;
  }
  // Whatever follows the handled lines is copied unchanged.
  out.append(bytes, pos, std::string::npos);
  return out;
}

std::optional<std::vector<std::string>> readTextLines(const std::string& path, size_t count) {
  const TextFileContents file = readTextFile(path);
  if (file.found != TextFileContents::Found::Text) return std::nullopt;
  return firstLines(file.bytes, count);
}

}  // namespace tarvix::presentation
