/*
 * Reads the production line's CHECK.ITEMS.TXT into CheckItems and formats the device's own values
 * in the file's text forms, so that the window can compare the two strings directly.
 */
#include "app/CheckItems.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <tuple>

#include "app/TextFile.h"
#include "common/files.h"
#include "common/text.h"

namespace tarvix::app {

std::string CheckItems::executableDir() {
  const std::string exe = executablePath();
  if (exe.empty()) return {};
  return std::filesystem::path(exe).parent_path().string();
}

std::optional<CheckItems> CheckItems::loadFrom(const std::string& path) {
  // At most as many lines are read as the array holds, which is five. Any line the file lacks
  // stays an empty string after the copy below.
  const auto lines = readTextLines(path, std::tuple_size_v<decltype(CheckItems::line)>);
  if (!lines) return std::nullopt;
  CheckItems c;
  std::copy(lines->begin(), lines->end(), c.line.begin());
  c.line[VendorProductId] = toUpperAscii(c.line[VendorProductId]);
  return c;
}

std::optional<CheckItems> CheckItems::load() {
  const std::string beside = executableDir();
  if (!beside.empty()) {
    // A file beside the executable takes precedence. If it is absent or cannot be read, the search
    // falls through to the configuration directory.
    if (auto c = loadFrom(beside + "/CHECK.ITEMS.TXT")) return c;
  }
  std::string config;
  // An unset or empty XDG_CONFIG_HOME falls back to $HOME/.config. If neither variable is set,
  // there is no file to look for.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    config = x;
  else if (const char* home = std::getenv("HOME"); home && *home)
    config = std::string(home) + "/.config";
  if (config.empty()) return std::nullopt;
  return loadFrom(config + "/tarvix/CHECK.ITEMS.TXT");
}

std::string CheckItems::vendorProductText(uint32_t vendorId, uint32_t productId) {
  // Each id is masked to 16 bits and written as four hex digits, so vendor 0x2E4C and product
  // 0x0151 give "2E4C0151".
  return hexText(vendorId & 0xFFFF, 4) + hexText(productId & 0xFFFF, 4);
}

std::string CheckItems::resolutionText(int width, int height, bool interlaced) {
  // For example, 1920, 1080 and not interlaced give "1920x1080p".
  return std::to_string(width) + "x" + std::to_string(height) + (interlaced ? "i" : "p");
}

std::string CheckItems::frameRateText(int framesPerSecond) {
  return std::to_string(framesPerSecond) + "fps";
}

}  // namespace tarvix::app
