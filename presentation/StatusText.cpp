/*
 * Fills the status panel's ten value texts. reset gives the texts shown while no device is open,
 * setIdentity writes the fields that stay fixed while a device is open, and setSignal rewrites the
 * four that change with each poll. A caller therefore runs reset, then setIdentity on open, then
 * setSignal on each poll. The two free functions decide which input name the audio captions carry.
 */
#include "presentation/StatusText.h"

#include <cstdio>

#include "common/text.h"

namespace {

constexpr const char* kCaptions[StatusText::kFieldCount] = {
    "Manufacturer",  "Device Name", "Firmware Version", "FPGA Version",        "Signal Status",
    "HDCP Status",   "Resolution",  "Frame Rate",       "Vendor & Product ID", "Audio Sample Rate",
};

constexpr const char* kResetTexts[StatusText::kFieldCount] = {
    ": Unknown",   ": Unknown",   ": 0000.00.00", ": 00",         ": No Signal",
    ": No",        ": No Signal", ": No Signal",  ": No Signal",  ": No Signal",
};

// Every device reports the same audio sample rate.
constexpr char kAudioSampleRate[] = ": 48000 Hz";

}  // namespace

const char* StatusText::caption(Field f) { return kCaptions[f]; }

StatusText StatusText::reset() {
  StatusText t;
  for (int i = 0; i < kFieldCount; ++i) t.value[i] = kResetTexts[i];
  return t;
}

// The low byte is years after 2000, the next byte the month and the next the day: v = 0x0A1F0C18
// gives 2000 + 0x18 = 2024, month 0x0C = 12 and day 0x1F = 31, so "2024.12.31". The top byte is
// left to fpgaVersion.
std::string StatusText::firmwareDate(uint32_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u.%02u.%02u", 2000 + (v & 0xFF), (v >> 8) & 0xFF,
                (v >> 16) & 0xFF);
  return text;
}

// Only the top byte counts, so 0x0A1F0C18 gives the header's "0A".
std::string StatusText::fpgaVersion(uint32_t v) { return tarvix::hexText((v >> 24) & 0xFF, 2); }

void StatusText::setIdentity(const std::string& manufacturer, const std::string& deviceName,
                             uint32_t firmwareVersion, uint32_t vendorId, uint32_t productId) {
  value[Manufacturer] = ": " + manufacturer;
  value[DeviceName] = ": " + deviceName;
  value[FirmwareVersion] = ": " + firmwareDate(firmwareVersion);
  value[FpgaVersion] = ": " + fpgaVersion(firmwareVersion);
  value[VendorProductId] = ": " + tarvix::hexText(vendorId, 4) + ", " + tarvix::hexText(productId, 4);
  value[AudioSampleRate] = kAudioSampleRate;
}

void StatusText::setSignal(const VideoStatus& s, bool interlaced) {
  char text[64];
  std::snprintf(text, sizeof text, ": %d fps", s.frameRate);
  value[FrameRate] = text;
  // The record holds the field height when interlaced, so a 1920 by 540 record shows as "1920 x
  // 1080 i".
  if (interlaced)
    std::snprintf(text, sizeof text, ": %d x %d i", s.width, s.height * 2);
  else
    std::snprintf(text, sizeof text, ": %d x %d p", s.width, s.height);
  value[Resolution] = text;
  value[HdcpStatus] = s.hdcp ? ": Yes" : ": No";
  value[SignalStatus] = s.signalLocked ? ": Signal Lock" : ": No Signal";
}

// An unlocked signal always presents the first input, whichever input is active.
bool presentsFirstInput(const VideoStatus& s) { return s.firstInputActive || !s.signalLocked; }

std::string audioInputCaption(int value, bool firstInputPresented) {
  const std::string input = firstInputPresented ? "HDMI" : "SDI";
  switch (value) {
    case TXUVC_LINE_IN_ONLY:
      return "Line-in";
    case TXUVC_MIC_IN_ONLY:
      return "Mic";
    case TXUVC_I2S_LINE_IN_MIX:
      return input + " + Line-In";
    case TXUVC_I2S_MIC_IN_MIX:
      return input + " + Mic";
    // Any other value shows just the input name, which is what the header promises for values
    // outside 0 to 4.
    default:
      return input;
  }
}
