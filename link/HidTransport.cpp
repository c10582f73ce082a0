#include "link/HidTransport.h"

#include "common/text.h"
#include "platform/usb/HidBackend.h"

namespace tarvix::link {

using platform::HidDevice;
using platform::HidDeviceNode;
using platform::hidBackend;

HidTransport::~HidTransport() { Close(); }

bool HidTransport::Find(int vid, int pid, int ordinal, const std::string& port, HidInterface& out) {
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
  // HID interface: the ordinal-th would be another card's. Otherwise there is one interface
  // per physical device, listed in the same relative order as discovery lists the devices.
  if (!node && !placed) {
    node = list;
    for (int i = 0; node && i < ordinal; ++i) node = node->next;
  }
  if (node) out = HidInterface{node->path, node->productId, toUtf8(node->product), node->usbPort};
  backend.freeEnumeration(list);
  return node != nullptr;
}

HidDevice* HidTransport::Open(int index) {
  Close();
  if (index >= 0 && static_cast<size_t>(index) < paths_.size())
    handle_ = hidBackend().openPath(paths_[static_cast<size_t>(index)].c_str());
  return handle_;
}

void HidTransport::Close() {
  if (!handle_) return;
  hidBackend().close(handle_);
  handle_ = nullptr;
}

namespace {

template <typename Read>
bool readString(HidDevice* handle, char* text, Read read) {
  if (!handle) return false;
  wchar_t wide[260] = {};
  if (read(*handle, wide, 260) < 0) return false;
  wide[259] = L'\0';
  copyUtf8(text, 260, toUtf8(wide));
  return true;
}

}  // namespace

bool HidTransport::ProductString(char* text) {
  return readString(handle_, text, [](HidDevice& d, wchar_t* w, size_t n) {
    return d.getProductString(w, n);
  });
}

bool HidTransport::ManufacturerString(char* text) {
  return readString(handle_, text, [](HidDevice& d, wchar_t* w, size_t n) {
    return d.getManufacturerString(w, n);
  });
}

}  // namespace tarvix::link
