#pragma once
// CHECK.ITEMS.TXT: the values a production line expects of the device under test (device
// name, vendor and product ID, firmware date, resolution, frame rate). The main window draws
// each shown value that differs in red; tarvixctl check lists them. Both compare the status
// panel's own texts (StatusText) in the file's forms, so they never disagree.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "presentation/StatusText.h"

namespace tarvix::presentation {

struct CheckItems {
  enum Line { DeviceName, VendorProductId, FirmwareDate, Resolution, FrameRate };
  static constexpr int kLineCount = 5;
  std::array<std::string, kLineCount> line;  // line 2 in upper case

  // Where load() looks, in order: beside the executable, then
  // $XDG_CONFIG_HOME/tarvix/CHECK.ITEMS.TXT (~/.config when unset).
  static std::vector<std::string> places();
  // The first of places() that exists; nullopt when none does. A file that is not a regular
  // file or that cannot be read is reported in the log and treated as missing.
  static std::optional<CheckItems> load();
  static std::optional<CheckItems> loadFrom(const std::string& path);

  // The panel field a line is compared with, and its caption ("Firmware Version").
  static StatusText::Field field(Line l);
  // What the panel shows for line `l` in the file's form: its value text without the ": ",
  // and for the formatted values without their spaces and separators (": 1920 x 1080 p" is
  // "1920x1080p", ": 2E4C, 0151" is "2E4C0151", ": 60 fps" is "60fps").
  static std::string shown(const StatusText& panel, Line l);
};

}  // namespace tarvix::presentation
