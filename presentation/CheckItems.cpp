/*
 * Finds, loads and applies the production-line check file: places() lists the candidate paths,
 * load() takes the first that loadFrom() can read, and field() with shown() turn the status
 * panel's texts into the file's forms for comparison.
 */
#include "presentation/CheckItems.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/files.h"
#include "common/text.h"
#include "presentation/TextFile.h"

namespace tarvix::presentation {

std::vector<std::string> CheckItems::places() {
  std::vector<std::string> out;
  // The copy beside the executable is listed first, so load() prefers it to the user's
  // configuration.
  if (const std::string exe = executablePath(); !exe.empty())
    out.push_back((std::filesystem::path(exe).parent_path() / "CHECK.ITEMS.TXT").string());
  std::string config;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    config = x;
  else if (const char* home = std::getenv("HOME"); home && *home)
    config = std::string(home) + "/.config";
  if (!config.empty()) out.push_back(config + "/tarvix/CHECK.ITEMS.TXT");
  return out;
}

std::optional<CheckItems> CheckItems::loadFrom(const std::string& path) {
  const auto lines = readTextLines(path, kLineCount);
  if (!lines) return std::nullopt;
  CheckItems c;
  std::copy(lines->begin(), lines->end(), c.line.begin());
  // Upper case, so an ID written "2e4c0151" compares equal to the panel's "2E4C0151".
  c.line[VendorProductId] = toUpperAscii(c.line[VendorProductId]);
  return c;
}

std::optional<CheckItems> CheckItems::load() {
  for (const std::string& path : places())
    if (auto c = loadFrom(path)) return c;
  return std::nullopt;
}

StatusText::Field CheckItems::field(Line l) {
  switch (l) {
    case DeviceName:
      return StatusText::DeviceName;
    case VendorProductId:
      return StatusText::VendorProductId;
    case FirmwareDate:
      return StatusText::FirmwareVersion;
    case Resolution:
      return StatusText::Resolution;
    case FrameRate:
      // FrameRate, and any value outside the enumeration, reach the return below.
      break;
  }
  return StatusText::FrameRate;
}

std::string CheckItems::shown(const StatusText& panel, Line l) {
  std::string text = panel[field(l)];
  if (text.rfind(": ", 0) == 0) text.erase(0, 2);
  // A device name is compared as it stands, spaces and all.
  if (l == DeviceName) return text;
  // ": 1920 x 1080 p" has lost its prefix above and loses its spaces here, giving "1920x1080p".
  std::erase_if(text, [](char c) { return c == ' ' || c == ','; });
  return text;
}

}  // namespace tarvix::presentation
