#pragma once
// The device-list seam that stands in for the device-installation API: every present device
// of the machine with its setup class name, class description and instance identifier.
// The real source is libudev; the emulator installs its own.

#include <string>
#include <vector>

namespace tarvix::platform {

struct DeviceListEntry {
  std::string className;         // "Camera" for a USB device with a Video-class interface
  std::string classDescription;  // "Cameras" likewise
  std::string instanceId;        // USB\VID_%04X&PID_%04X\<serial or port path>, unique
  // The USB port it is plugged into (1-2.3): stays across resets and identity changes; empty
  // when not known.
  std::string usbPort;
  // A property that could not be read; the enumeration skips such a device.
  bool classReadable = true;
  bool descriptionReadable = true;
  bool instanceIdReadable = true;
};

class DeviceListSource {
 public:
  virtual ~DeviceListSource() = default;
  // Fills `out` in the platform's order. False when the device set cannot be obtained.
  virtual bool listDevices(std::vector<DeviceListEntry>& out) = 0;
};

DeviceListSource& deviceListSource();
// Installs `source` (not owned); nullptr puts the real one back.
void setDeviceListSource(DeviceListSource* source);
DeviceListSource& realDeviceListSource();

}  // namespace tarvix::platform
