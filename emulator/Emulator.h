#pragma once
// The device emulator: a model of the device side of every protocol Tarvix speaks, plugged in
// under the platform seams (HID, device list, hot-plug, USB boot loader, media sources), so the
// system's code runs unchanged against it.
//
// Devices are numbered from 1 in the order they were added (dev1, dev2, ...). State lives in
// memory, or, when a folder is given, in files under DIR/devN/ that several processes share:
// every access re-reads what another process may have changed.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvix::emu {

struct SignalState {
  bool present = true;  // false: no source connected
  uint16_t width = 1920;
  uint16_t height = 1080;  // field height when interlaced
  uint8_t frameRate = 60;
  bool interlaced = false;
  bool fractional = false;
  bool locked = true;
  bool hdcp = false;
  bool secondInput = false;  // SDI (or HDMI 2) active instead of the first input
};

struct DeviceIdentity {
  uint16_t vendorId = 0x2E4C;
  uint16_t productId = 0x0151;
  std::string product = "QX4100 USB";
  std::string manufacturer = "Tarvix Emulator";
  std::string usbSerial;                          // empty: the port path names the device
  uint8_t firmware[4] = {0x18, 0x0C, 0x1F, 0x0A};  // 2024.12.31, FPGA 0A
};

struct DeviceFaults {
  std::set<uint8_t> refusedReports;          // report ids whose transfers fail
  bool hidOpenFails = false;
  bool hiddenFromHid = false;                // HID interface vanished from enumeration
  std::map<uint8_t, uint8_t> registerValues;  // controller register answered with this byte
  bool eraseNeverFinishes = false;
  int eraseBusyPolls = 0;                     // status polls an erase stays busy
  bool writesNotStored = false;               // accepted page and I2C writes that change nothing
};

}  // namespace tarvix::emu
