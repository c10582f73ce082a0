// The HID transport members of MyUVCControl: finding the device's HID interface and the
// reopen that stands in front of every transaction.

#include <algorithm>

#include "common/text.h"
#include "control/MyUVCControl.h"
#include "link/CCyDevice.h"
#include "platform/usb/HidBackend.h"

using tarvix::platform::HidDevice;
using tarvix::platform::HidDeviceNode;
using tarvix::platform::hidBackend;

HidDevice* MyUVCControl::OpenHidInterface(int index) {
  if (index < 0 || static_cast<size_t>(index) >= hidPaths.size()) {
    hidHandle = nullptr;
    return nullptr;
  }
  hidHandle = hidBackend().openPath(hidPaths[static_cast<size_t>(index)].c_str());
  return hidHandle;
}

int MyUVCControl::CurrentCapabilityIndex() const {
  auto it = std::find(capabilities.begin(), capabilities.end(), currentCapability);
  return it == capabilities.end() ? 0 : static_cast<int>(it - capabilities.begin());
}

int MyUVCControl::ReopenHidInterface() {
  // The download worker writes the flash through the open handle; closing it under the
  // worker would cut the transfer and free what it uses.
  if (downloadBusy.load()) return 0;
  CloseDeviceHandles();
  int index = CurrentCapabilityIndex();
  if ((currentCapability & kHidCapability) != 0 && OpenHidInterface(index) != nullptr) return 1;
  return 0;
}

void MyUVCControl::CloseDeviceHandles() {
  if (cyDevice) {
    DestroyCyDevice(cyDevice);
    cyDevice = nullptr;
    controlEndPoint = nullptr;
  }
  if (hidHandle) {
    hidBackend().close(hidHandle);
    hidHandle = nullptr;
  }
}

namespace {

template <typename Read>
int readHidString(MyUVCControl& c, char* text, Read read) {
  if (!c.ReopenHidInterface() || !c.hidHandle) return 0;
  wchar_t wide[260] = {};
  if (read(*c.hidHandle, wide, 260) < 0) return 0;
  wide[259] = L'\0';
  tarvix::copyUtf8(text, 260, tarvix::toUtf8(wide));
  return 1;
}

}  // namespace

int MyUVCControl::GetHidProductString(char* text) {
  return readHidString(*this, text, [](HidDevice& d, wchar_t* w, size_t n) {
    return d.getProductString(w, n);
  });
}

int MyUVCControl::GetHidManufacturerString(char* text) {
  return readHidString(*this, text, [](HidDevice& d, wchar_t* w, size_t n) {
    return d.getManufacturerString(w, n);
  });
}

namespace {

// Calls `use` with the HID interface of vid/pid while the enumeration is held: the one on the
// USB device at `port` when the interfaces say where they belong, else the ordinal-th one
// (one HID interface per physical device, listed in the same relative order as discovery
// lists the devices).
template <typename Use>
bool withHidNode(int vid, int pid, int ordinal, const std::string& port, Use use) {
  if (vid < 0 || pid < 0 || ordinal < 0) return false;
  auto& backend = hidBackend();
  HidDeviceNode* list = backend.enumerate(static_cast<uint16_t>(vid), static_cast<uint16_t>(pid));
  HidDeviceNode* node = nullptr;
  bool placed = false;
  for (HidDeviceNode* n = list; n && !port.empty(); n = n->next) {
    placed = placed || !n->usbPort.empty();
    if (n->usbPort == port) {
      node = n;
      break;
    }
  }
  // Where the interfaces carry their USB device and none is on this one, the device has no
  // HID interface: the ordinal-th would be another card's.
  if (!node && !placed) {
    node = list;
    for (int i = 0; node && i < ordinal; ++i) node = node->next;
  }
  if (node) use(*node);
  backend.freeEnumeration(list);
  return node != nullptr;
}

}  // namespace

bool MyUVCControl::HidProductOfOrdinal(int vid, int pid, int ordinal, std::string& product) {
  return withHidNode(vid, pid, ordinal, {},
                     [&](const HidDeviceNode& node) { product = tarvix::toUtf8(node.product); });
}

int MyUVCControl::FindHidInterface(int vid, int pid, int ordinal, const std::string& usbDevicePort) {
  const bool found = withHidNode(vid, pid, ordinal, usbDevicePort, [&](const HidDeviceNode& node) {
    const uint32_t capability = kHidCapability | node.productId;
    hidPaths.push_back(node.path);
    pathCapabilities.push_back(capability);
    capabilities.push_back(capability);
    vendorIds.push_back(static_cast<uint32_t>(vid));
    capabilityByProduct.insert({static_cast<uint32_t>(pid), capability});
    hidProductName[0] = '\0';
    if (!node.product.empty())
      tarvix::copyUtf8(hidProductName, sizeof hidProductName, tarvix::toUtf8(node.product));
    usbPort = node.usbPort.empty() ? usbDevicePort : node.usbPort;
  });
  if (!found) return 0;
  auto it = capabilityByProduct.find(static_cast<uint32_t>(pid));
  currentCapability = it == capabilityByProduct.end() ? 0 : it->second;
  return 1;
}
