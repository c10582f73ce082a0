#pragma once
// Discovery of the attached capture devices and the rules that decide which are supported.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/types.h"

// Appends one record per accepted device, in the platform's order; returns how many.
uint32_t EnumerateCaptureDevices(std::vector<DeviceInfo>& list);
// The same, appending each accepted device's USB port path (1-2.3) to `usbPorts` in step
// with `list` (empty where the platform cannot tell).
uint32_t EnumerateCaptureDevices(std::vector<DeviceInfo>& list, std::vector<std::string>* usbPorts);
// 1 when the product ID carries the product family mark, else 0.
int IsProductFamily(uint32_t productId);
// Vendor in the vendor table and product in the product table or of the family.
bool IsAcceptedDevice(int32_t vendorId, int32_t productId);
// Whether a USB device that came or went (vendorId/productId, -1 when the event does not say)
// concerns capture: a supported device, one of the model that is open (-1: none is), or one
// that cannot be told apart. A mouse or a USB stick does not, and must not disturb a
// connection.
bool ConcernsCapture(int32_t vendorId, int32_t productId, int32_t openVendorId, int32_t openProductId);
// The device's position among the devices of its model (same vendor and product ID) that come
// before it in `list`; the same ordinal picks its HID interface and its capture functions.
// -1 when no device of `list` has that identifier.
int DeviceOrdinal(const std::vector<DeviceInfo>& list, const char* instanceId, int32_t vendorId,
                  int32_t productId);

// Reads the 4 hexadecimal characters after `marker` in `text`; -1 when the marker is absent.
int32_t ParseIdAfterMarker(const char* text, const char* marker);

// A device instance identifier (USB\VID_xxxx&PID_xxxx\<serial or port>) read once where it
// enters; its text stays what the API and the log show.
struct DeviceIdentifier {
  std::string text;
  int32_t vendorId = -1;  // -1 when its marker is absent
  int32_t productId = -1;

  // The markers as written (the open is handed identifiers from discovery, which keeps the
  // platform's letter case), or in any letter case (discovery reading the platform's).
  static DeviceIdentifier parse(std::string_view text, bool markersInAnyCase = false);
};

// The discovery iterator: 0 and the next record, or 1 at the end of a pass (output none) or
// when nothing is attached (output untouched). User-interface thread only.
int TXUVC_ENUM_AVAILABLE_DEVICE_INFO(DeviceInfo** info);
