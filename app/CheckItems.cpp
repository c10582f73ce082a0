#include "app/CheckItems.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "common/log.h"
#include "maintenance/FileReading.h"

namespace tarvix::app {
namespace {

constexpr size_t kMaxFileBytes = 64 * 1024;  // five short lines; anything larger is not ours

// A regular file read without blocking on FIFOs or devices; nullopt when absent, or, with a
// log line, when it is not a file we can read.
std::optional<std::string> readSmallFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::nullopt;
  std::vector<uint8_t> bytes;
  std::string why;
  if (!maint::readRegularFile(path, kMaxFileBytes, bytes, why)) {
    log_message("Ignoring %s: %s", path.c_str(), why.c_str());
    return std::nullopt;
  }
  return std::string(bytes.begin(), bytes.end());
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
