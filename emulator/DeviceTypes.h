#pragma once
// Plain data that describes one emulated device: who it says it is, what its input sees and
// which faults it shows. Copyable values; the device model guards its own copy.

#include <cstdint>
#include <map>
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

  bool operator==(const SignalState&) const = default;
};

struct DeviceIdentity {
  uint16_t vendorId = 0x2E4C;
  uint16_t productId = 0x0151;
  std::string product = "QX4100 USB";  // USB product string (UTF-8); the video capture name
  std::string manufacturer = "Tarvix Emulator";
  std::string usbSerial;                           // empty: the port path names the device
  uint8_t firmware[4] = {0x18, 0x0C, 0x1F, 0x0A};  // 2024.12.31, FPGA 0A
  std::string audioCaptureName;  // empty: the audio function's name follows from the product
  // How far the card's audio clock runs from true time, in parts per million (positive: fast,
  // more samples per second than the nominal rate). Every real card is off by some.
  int audioClockPpm = 0;

  bool operator==(const DeviceIdentity&) const = default;
};

struct DeviceFaults {
  std::set<uint8_t> refusedReports;  // report ids whose transfers fail
  bool hidOpenFails = false;
  bool hiddenFromHid = false;                 // HID interface vanished from enumeration
  std::map<uint8_t, uint8_t> registerValues;  // controller register answered with this byte
  bool eraseNeverFinishes = false;
  int eraseBusyPolls = 0;        // status polls an erase stays busy
  bool writesNotStored = false;  // accepted page and I2C writes that change nothing

  bool operator==(const DeviceFaults&) const = default;
};

// What the device received, for tests. In-process only.
enum class ReportKind { Output, Input, Feature };

struct ReportRecord {
  ReportKind kind = ReportKind::Output;
  // Output and feature reports: the bytes as sent. Input reports: the report id asked for.
  std::vector<uint8_t> bytes;
  bool accepted = true;  // false when the device refused the transfer
};

struct TrafficRecord {
  int hidOpens = 0;  // successful opens of the HID interface
  int hidOpenFailures = 0;
  int hidCloses = 0;
  std::vector<ReportRecord> reports;  // oldest first; the oldest are dropped past a large cap
};

}  // namespace tarvix::emu
