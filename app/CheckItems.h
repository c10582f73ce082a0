#pragma once
// CHECK.ITEMS.TXT: the values a production line expects of the device under test. Present
// only when the file exists; then each shown value that differs is drawn in red.

#include <array>
#include <optional>
#include <string>

namespace tarvix::app {

struct CheckItems {
  enum Line { DeviceName, VendorProductId, FirmwareDate, Resolution, FrameRate };
  std::array<std::string, 5> line;  // line 2 in upper case

  // The file beside the executable, else $XDG_CONFIG_HOME/tarvix/CHECK.ITEMS.TXT; nullopt when
  // neither exists. A file that is not a regular file or that cannot be read is reported in
  // the log and treated as missing.
  static std::optional<CheckItems> load();
  static std::optional<CheckItems> loadFrom(const std::string& path);
  static std::string executableDir();

  // The device's values in the file's forms: "2E4C0151", "2017.05.25", "1920x1080p", "60fps".
  static std::string vendorProductText(uint32_t vendorId, uint32_t productId);
  static std::string resolutionText(int width, int height, bool interlaced);
  static std::string frameRateText(int framesPerSecond);
};

}  // namespace tarvix::app
