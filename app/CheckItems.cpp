#include "app/CheckItems.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/log.h"

namespace tarvix::app {
namespace {

constexpr off_t kMaxFileBytes = 64 * 1024;  // five short lines; anything larger is not ours

// Reads a regular file without blocking on FIFOs or devices. nullopt when absent.
std::optional<std::string> readSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) log_message("Cannot read %s: %s", path.c_str(), std::strerror(errno));
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
    log_message("Ignoring %s: not a regular file of at most %ld bytes", path.c_str(),
                static_cast<long>(kMaxFileBytes));
    ::close(fd);
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return text;
}

}  // namespace

CheckItems CheckItems::defaults() {
  CheckItems c;
  c.line = {"QX4100 USB", "2E4C0151", "2017.05.25", "1920x1080p", "60fps"};
  return c;
}

std::string CheckItems::executableDir() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

std::optional<CheckItems> CheckItems::loadFrom(const std::string& path) {
  const auto text = readSmallFile(path);
  if (!text) return std::nullopt;
  CheckItems c;
  size_t pos = 0;
  for (std::string& l : c.line) {
    if (pos >= text->size()) break;
    size_t end = text->find('\n', pos);
    if (end == std::string::npos) end = text->size();
    l = text->substr(pos, end - pos);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    pos = end + 1;
  }
  std::string& ids = c.line[VendorProductId];
  std::transform(ids.begin(), ids.end(), ids.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  return c;
}

std::optional<CheckItems> CheckItems::load() {
  const std::string beside = executableDir();
  if (!beside.empty()) {
    if (auto c = loadFrom(beside + "/CHECK.ITEMS.TXT")) return c;
  }
  std::string config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    config = x;
  else if (const char* home = std::getenv("HOME"); home && *home)
    config = std::string(home) + "/.config";
  if (config.empty()) return std::nullopt;
  return loadFrom(config + "/tarvix/CHECK.ITEMS.TXT");
}

std::string CheckItems::vendorProductText(uint32_t vendorId, uint32_t productId) {
  char text[24];
  std::snprintf(text, sizeof text, "%04X%04X", vendorId & 0xFFFF, productId & 0xFFFF);
  return text;
}

std::string CheckItems::resolutionText(int width, int height, bool interlaced) {
  return std::to_string(width) + "x" + std::to_string(height) + (interlaced ? "i" : "p");
}

std::string CheckItems::frameRateText(int framesPerSecond) {
  return std::to_string(framesPerSecond) + "fps";
}

}  // namespace tarvix::app
