#include "control/MyUVCControl.h"

#include <cstring>
#include <string>
#include <vector>

#include "control/DeviceEnumeration.h"
#include "link/CCyDevice.h"

MyUVCControl::MyUVCControl() = default;

MyUVCControl::~MyUVCControl() {
  // The download worker uses this object; it is never left running past the connection.
  if (downloadThread.joinable()) downloadThread.join();
  audioGraph.Close(false);
  videoGraph.Close(false);
  CloseDeviceHandles();
}

int MyUVCControl::OpenDeviceById(const char* deviceInstanceId) {
  if (!deviceInstanceId) return 0;
  // The markers are looked for exactly as written: the open is handed identifiers from
  // discovery, which keeps the platform's letter case.
  const int32_t vid = ParseIdAfterMarker(deviceInstanceId, "VID_");
  const int32_t pid = ParseIdAfterMarker(deviceInstanceId, "PID_");
  if (!IsAcceptedDevice(vid, pid)) return 0;

  vendorId = vid;
  productId = pid;
  vendorIds.clear();
  capabilities.clear();
  capabilityByProduct.clear();

  // The ordinal among attached devices of the same model ties this device to the HID
  // interface and the capture functions of the same position.
  std::vector<DeviceInfo> devices;
  std::vector<std::string> ports;
  EnumerateCaptureDevices(devices, &ports);
  const int ordinal = DeviceOrdinal(devices, deviceInstanceId, vid, pid);
  if (ordinal < 0) return 0;
  std::string port;
  for (size_t i = 0; i < devices.size(); ++i)
    if (std::strcmp(devices[i].instanceId, deviceInstanceId) == 0) port = ports[i];

  if (!FindHidInterface(vid, pid, ordinal, port)) return 0;
  // A connection is bound to exactly one HID interface.
  hidPaths.erase(hidPaths.begin(), hidPaths.end() - 1);
  pathCapabilities.erase(pathCapabilities.begin(), pathCapabilities.end() - 1);

  StartGraphs(ordinal);
  return 1;
}
