#pragma once
// The texts of the main window's status panel, from the values the connection reads. Shared
// by the main window and tarvixctl so that both say exactly the same thing. No device I/O.
//
// Every value text starts with ": " because the panel shows it to the right of its caption;
// caption + value gives a whole line ("Signal Status" + ": Signal Lock").

#include <array>
#include <cstdint>
#include <string>

#include "control/MyUVCControl.h"

struct StatusText {
  enum Field {
    Manufacturer,
    DeviceName,
    FirmwareVersion,
    FpgaVersion,
    SignalStatus,
    HdcpStatus,
    Resolution,
    FrameRate,
    VendorProductId,
    AudioSampleRate,
  };
  static constexpr int kFieldCount = 10;

  // Panel order: manufacturer, device name, firmware, FPGA, signal, HDCP, resolution, frame
  // rate, vendor and product ID, audio sample rate.
  std::array<std::string, kFieldCount> value;

  const std::string& operator[](Field f) const { return value[f]; }
  static const char* caption(Field f);  // "Vendor & Product ID"

  // What the panel shows while no device is open.
  static StatusText reset();

  // The identity part, written once when a device opens. `firmwareVersion` is the value of
  // GetFirmwareVer: b0 year - 2000, b1 month, b2 day, b3 FPGA version.
  void setIdentity(const std::string& manufacturer, const std::string& deviceName,
                   uint32_t firmwareVersion, uint32_t vendorId, uint32_t productId);
  // The signal part, refreshed by each poll. `interlaced` chooses the " i" form with twice
  // the status record's (field) height.
  void setSignal(const VideoStatus& status, bool interlaced);

  // "2024.12.31" and "0A", without the panel's ": ".
  static std::string firmwareDate(uint32_t firmwareVersion);
  static std::string fpgaVersion(uint32_t firmwareVersion);
};

// The panel presents the first input (HDMI) whenever the second is not both active and locked.
bool presentsFirstInput(const VideoStatus& status);

// Caption of the audio input radio button that shows `value` (0 to 4), following the
// presented video input: "HDMI + Line-In", or "SDI + Line-In" while SDI is presented.
// Values outside 0 to 4 show as 0 does.
std::string audioInputCaption(int value, bool firstInputPresented);
