#pragma once
// The device and filter categories the graphs search by friendly name.
//
// Names as Linux users see them:
// - video input devices: V4L2 capture devices named by their card name, which for a USB
//   device is its product string ("QX4100 USB");
// - audio input devices: every audio source under its description;
// - kernel-streaming capture filters: the audio capture function of each USB sound card as
//   "<card name>, Analog WaveIn (#NN)", NN = 1 + its ordinal among cards of that name in
//   device order. A USB device's sound card carries the same product string as its video
//   device, so the audio graph's rule (video name + ", Analog WaveIn (#NN)") finds the audio
//   of the same device, and the NN-th card of a name pairs with the NN-th video device of it.
//   Other sound cards are listed under their card name alone;
// - stock filters: the graph's converters, by the names the graphs ask for.
// Entries come in a stable order: devices by device path, stock filters as listed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/MediaFilter.h"

namespace tarvix::media {

enum class DeviceCategory { VideoInputDevice, AudioInputDevice, KsCapture, LegacyFilters };

struct DeviceEntry {
  std::wstring friendlyName;
  bool hasFriendlyName = true;  // false: the entry cannot be read and is passed over
  std::string devicePath;       // empty for stock filters
  bool usbDevice = false;
  // Creates the filter; nullptr when the device cannot be bound (busy, gone).
  std::function<FilterRef()> bind;
  // The USB device the function belongs to, as a port path (1-2.3); empty when it has none or
  // the platform cannot tell. The one sound way to pair a card's video, audio and HID
  // interface: each kind is numbered in its own order, and names are cut and renamed.
  std::string usbPort;
};

// Where devices come from: the system, the emulator, or a test.
class DeviceSource {
 public:
  virtual ~DeviceSource() = default;
  // Called for every search, on the thread building a graph; the answer may change between
  // calls.
  virtual std::vector<DeviceEntry> list(DeviceCategory category) = 0;
};

// Replaces the device source for every later search; nullptr restores the system's.
void installDeviceSource(std::shared_ptr<DeviceSource> source);

// The entries of a category, in order; stock filters always come from the framework.
std::vector<DeviceEntry> enumerateDevices(DeviceCategory category);
// How many device categories have been listed so far (stock filters are not counted): each
// is a probe of the machine's media devices.
uint64_t deviceProbes();

// The names of the stock filters.
inline constexpr wchar_t kColorSpaceConverterName[] = L"Color Space Converter";
inline constexpr wchar_t kAviDecompressorName[] = L"AVI Decompressor";

}  // namespace tarvix::media
