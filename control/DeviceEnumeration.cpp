#include "control/DeviceEnumeration.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "common/log.h"
#include "common/text.h"
#include "platform/usb/DeviceList.h"

namespace {

// Unused slots hold 0. A product or vendor ID of 0 is never a supported device, so the scans
// below skip the empty slots instead of matching them.
constexpr uint32_t kAcceptedVendors[40] = {0x04B4, 0xCB7B, 0x2E4C, 0x1D6A, 0x3318, 0x2C05, 0x9FCD};
constexpr uint32_t kAcceptedProducts[40] = {
    0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x01C2, 0x01C3, 0x01C4, 0x01C5, 0x00D3, 0x00D9,
    0x5830, 0x0151, 0x0152, 0x0153, 0x0230, 0x6329, 0x389A, 0x632A, 0x0465, 0x1A6D,
    0x0281, 0x0156, 0x015A, 0x0C12, 0xDA5D, 0x6332, 0x632F, 0xCE43, 0x1A6F};

// The product family mark: the second and third hex digits of the product line's IDs
// (0x0151, 0x0152, 0x0153, 0x0156, 0x015A are all "15"), so a new model of the line
// is supported before it is listed.
constexpr char kFamilyMark[] = "15";

constexpr size_t kMaxInstanceIdChars = 200;

bool inTable(const uint32_t (&table)[40], uint32_t value) {
  if (value == 0) return false;
  return std::find(std::begin(table), std::end(table), value) != std::end(table);
}

std::vector<DeviceInfo> gDeviceList;
unsigned gPosition = 0;

}  // namespace

int32_t ParseIdAfterMarker(const char* text, const char* marker) {
  const char* at = std::strstr(text, marker);
  if (!at) return -1;
  at += std::strlen(marker);
  return static_cast<int32_t>(tarvix::leadingHex(std::string_view(at).substr(0, 4)));
}

DeviceIdentifier DeviceIdentifier::parse(std::string_view text, bool markersInAnyCase) {
  DeviceIdentifier id;
  id.text = std::string(text);
  const std::string searched = markersInAnyCase ? tarvix::toUpperAscii(id.text) : id.text;
  id.vendorId = ParseIdAfterMarker(searched.c_str(), "VID_");
  id.productId = ParseIdAfterMarker(searched.c_str(), "PID_");
  return id;
}

int DeviceOrdinal(const std::vector<DeviceInfo>& list, const char* instanceId, int32_t vendorId,
                  int32_t productId) {
  int ordinal = 0;
  for (const DeviceInfo& d : list) {
    if (d.vendorId != static_cast<uint32_t>(vendorId) ||
        d.productId != static_cast<uint32_t>(productId))
      continue;
    // Identifiers are unique among the attached devices, so this is the device itself.
    if (std::strcmp(d.instanceId, instanceId) == 0) return ordinal;
    ++ordinal;
  }
  // Not attached (any more): counting past every device of the model would hand out the
  // position of some other device, or of none.
  return -1;
}

int IsProductFamily(uint32_t productId) {
  const std::string text = tarvix::hexText(productId, 4);
  return (text[1] == kFamilyMark[0] && text[2] == kFamilyMark[1]) ? 1 : 0;
}

bool IsAcceptedDevice(int32_t vendorId, int32_t productId) {
  if (vendorId < 0 || productId < 0) return false;
  if (!inTable(kAcceptedVendors, static_cast<uint32_t>(vendorId))) return false;
  return inTable(kAcceptedProducts, static_cast<uint32_t>(productId)) ||
         (productId != 0 && IsProductFamily(static_cast<uint32_t>(productId)));
}

bool ConcernsCapture(int32_t vendorId, int32_t productId, int32_t openVendorId, int32_t openProductId) {
  if (vendorId < 0 || productId < 0) return true;
  if (openVendorId >= 0 && vendorId == openVendorId && productId == openProductId) return true;
  return IsAcceptedDevice(vendorId, productId);
}

uint32_t EnumerateCaptureDevices(std::vector<DeviceInfo>& list) {
  return EnumerateCaptureDevices(list, nullptr);
}

uint32_t EnumerateCaptureDevices(std::vector<DeviceInfo>& list, std::vector<std::string>* usbPorts) {
  std::vector<tarvix::platform::DeviceListEntry> entries;
  if (!tarvix::platform::deviceListSource().listDevices(entries)) return 0;
  uint32_t count = 0;
  for (const auto& e : entries) {
    if (!e.classReadable) continue;
    bool imaging = false;
    if (e.className == "Image" || e.className == "Camera") {
      imaging = true;
      debug_output(e.className + "\n");
    }
    if (!e.descriptionReadable) continue;
    if (e.classDescription == "Imaging devices" || e.classDescription == "Cameras") {
      imaging = true;
      debug_output(e.classDescription + "\n");
    }
    if (!e.instanceIdReadable || e.instanceId.size() >= kMaxInstanceIdChars || !imaging) continue;

    const DeviceIdentifier id = DeviceIdentifier::parse(e.instanceId, true);
    const int32_t vid = id.vendorId, pid = id.productId;
    if (!IsAcceptedDevice(vid, pid)) continue;

    DeviceInfo info;
    info.vendorId = static_cast<uint32_t>(vid);
    info.productId = static_cast<uint32_t>(pid);
    tarvix::copyUtf8(info.instanceId, sizeof info.instanceId, e.instanceId);
    list.push_back(info);
    if (usbPorts) usbPorts->push_back(e.usbPort);
    ++count;
  }
  return count;
}

int TXUVC_ENUM_AVAILABLE_DEVICE_INFO(DeviceInfo** info) {
  trace_message("TXUVC_ENUM_AVAILABLE_DEVICE_INFO()\n");
  if (gPosition == 0) {
    gDeviceList.clear();
    if (EnumerateCaptureDevices(gDeviceList) == 0) return 1;
  }
  ++gPosition;
  if (gPosition > gDeviceList.size()) {
    gPosition = 0;
    if (info) *info = nullptr;
    return 1;
  }
  if (info) *info = &gDeviceList[gPosition - 1];
  return 0;
}
