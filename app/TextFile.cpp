/*
 * Reads up to `count` lines from a small text file that readRegularFile accepts. It splits the
 * text on LF and strips a trailing CR from each line.
 */
#include "app/TextFile.h"

#include <cstdint>
#include <filesystem>

#include "common/log.h"
#include "maintenance/FileReading.h"

namespace tarvix::app {
namespace {
constexpr size_t kMaxFileBytes = 64 * 1024;  // a few short lines; anything larger is not ours
}

std::optional<std::vector<std::string>> readTextLines(const std::string& path, size_t count) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symlink still counts as present and goes
  // on to readRegularFile.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
  std::vector<uint8_t> bytes;
  std::string why;
  if (!maint::readRegularFile(path, kMaxFileBytes, bytes, why)) {
    log_message("Ignoring %s: %s", path.c_str(), why.c_str());
    return std::nullopt;
  }
  const std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines(count);
  size_t pos = 0;
  for (std::string& line : lines) {
    if (pos >= text.size()) break;
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Steps past the newline; for example, "a\r\nb" with count 3 gives a, b and an empty third
    // line.
    pos = end + 1;
  }
  return lines;
}

}  // namespace tarvix::app
