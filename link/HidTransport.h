#pragma once
// The device's vendor HID interface: which interface nodes belong to the device, and the one
// handle that is open on them. It knows nothing of the connection that owns it; the rules of
// when to reopen belong to the owner. Not thread-safe: the owner serialises (see I2cBridge).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvix::platform {
class HidDevice;
}

namespace tarvix::link {

// One HID interface as enumeration found it.
struct HidInterface {
  std::string path;
  uint16_t productId = 0;
  std::string product;  // UTF-8, empty when the interface names none
  std::string usbPort;  // the USB device it is on (port path), empty when not known
};

class HidTransport {
 public:
  HidTransport() = default;
  ~HidTransport();
  HidTransport(const HidTransport&) = delete;
  HidTransport& operator=(const HidTransport&) = delete;

  // The interface of vendorId/productId on the USB device at `usbPort` when the platform tells
  // which device an interface belongs to (none there: false), else the ordinal-th one, read
  // from the enumeration without opening the node.
  static bool Find(int vendorId, int productId, int ordinal, const std::string& usbPort,
                   HidInterface& out);

  // The interface nodes the transport may open, by index.
  void SetPaths(std::vector<std::string> paths) { paths_ = std::move(paths); }
  size_t PathCount() const { return paths_.size(); }
  // The index-th node; empty when out of range.
  std::string PathAt(size_t index) const { return index < paths_.size() ? paths_[index] : std::string(); }

  // Opens the index-th node (a handle still held is closed first); nullptr when the index is
  // out of range or the node cannot be opened.
  platform::HidDevice* Open(int index);
  void Close();
  platform::HidDevice* Handle() const { return handle_; }

  // The open interface's strings as UTF-8 into a 260-byte buffer; false when it gives none.
  bool ProductString(char* text /*260*/);
  bool ManufacturerString(char* text /*260*/);

 private:
  std::vector<std::string> paths_;
  platform::HidDevice* handle_ = nullptr;
};

}  // namespace tarvix::link
