// The USB side of emulated devices in boot-loader mode: vendor 0x04B4, no HID interface, no
// kernel driver, answering the standard descriptor requests and the boot loader's 0xA0
// vendor request (a window on its RAM: reads give what was written, zeros elsewhere).
// Transfers complete as soon as they are started.

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "emulator/Emulator.h"
#include "emulator/Seams.h"
#include "platform/usb/UsbBackend.h"

namespace tarvix::emu {
namespace {

using platform::UsbDevice;
using platform::UsbDeviceAddress;
using platform::UsbTransfer;
using platform::UsbTransferRequest;
using platform::UsbTransferStatus;
using platform::UsbTransferType;

// The vendor request that reads and writes the boot loader's RAM window. kGetDescriptor and
// kGetInterface are the standard request codes, and kLanguage is the single language offered.
constexpr uint8_t kBootLoaderRequest = 0xA0;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kGetInterface = 0x0A;
constexpr uint16_t kLanguage = 0x0409;
constexpr size_t kMaxPacket0 = 64;

// A transfer whose status and length are fixed at creation; wait reports it done whatever the
// timeout.
class DoneTransfer final : public UsbTransfer {
 public:
  DoneTransfer(UsbTransferStatus s, size_t n) : status_(s), length_(n) {}
  bool wait(int) override { return true; }
  UsbTransferStatus status() const override { return status_; }
  size_t actualLength() const override { return length_; }

 private:
  UsbTransferStatus status_;
  size_t length_;
};

// Two bytes per character, low byte first: "Abc" gives {8, 3, 'A', 0, 'b', 0, 'c', 0}. Stopping at
// 254 bytes (126 characters) keeps the length within its one-byte field.
std::vector<uint8_t> stringDescriptor(const std::string& utf8) {
  std::vector<uint8_t> d{0, 3};
  // The identities are ASCII; anything else shows as '?'.
  for (char c : utf8) {
    if (d.size() + 2 > 254) break;
    const uint8_t ch = static_cast<unsigned char>(c) < 0x80 ? static_cast<uint8_t>(c) : '?';
    d.push_back(ch);
    d.push_back(0);
  }
  d[0] = static_cast<uint8_t>(d.size());
  return d;
}

// The boot loader's RAM as the 0xA0 request sees it, per device, for this process.
struct RamWindow {
  // Sparse: only written addresses have entries, and a read of any other address gives zero.
  std::mutex mutex;
  std::map<uint32_t, uint8_t> bytes;
};

class EmulatedUsbDevice final : public UsbDevice {
 public:
  EmulatedUsbDevice(std::shared_ptr<EmulatedDevice> d, UsbDeviceAddress a, RamWindow* ram)
      : device_(std::move(d)), address_(std::move(a)), ram_(ram) {}

  const UsbDeviceAddress& address() const override { return address_; }
  int speed() const override { return 3; }
  bool abort(uint8_t) override { return false; }  // nothing is ever in flight

  std::unique_ptr<UsbTransfer> begin(const UsbTransferRequest& r) override {
    // A device off the bus or out of its boot loader fails every transfer, control or not, with
    // NoDevice.
    if (!device_->onBus() || !device_->bootLoader())
      return std::make_unique<DoneTransfer>(UsbTransferStatus::NoDevice, 0);
    if (r.type != UsbTransferType::Control) return nullptr;  // no data endpoints
    std::vector<uint8_t> reply;
    const bool in = (r.requestType & 0x80) != 0;
    bool handled = false;
    // value carries the descriptor type in its high byte and the index in its low byte, so 0x0302
    // asks for string 2, the product.
    if (r.requestType == 0x80 && r.request == kGetDescriptor) {
      handled =
          descriptor(static_cast<uint8_t>(r.value >> 8), static_cast<uint8_t>(r.value), reply);
    } else if (r.requestType == 0x81 && r.request == kGetInterface && r.index == 0) {
      reply = {0};
      handled = true;
    } else if ((r.requestType & 0x7F) == 0x40 && r.request == kBootLoaderRequest) {
      // Vendor requests in either direction (0x40 out, 0xC0 in). index gives the high 16 address
      // bits and value the low ones, so index 1 with value 0x2000 addresses 0x12000.
      const uint32_t base = static_cast<uint32_t>(r.index) << 16 | r.value;
      std::lock_guard lock(ram_->mutex);
      if (in) {
        reply.resize(r.length);
        for (size_t i = 0; i < r.length; ++i) {
          auto it = ram_->bytes.find(base + static_cast<uint32_t>(i));
          reply[i] = it == ram_->bytes.end() ? 0 : it->second;
        }
      } else {
        for (size_t i = 0; i < r.length; ++i)
          ram_->bytes[base + static_cast<uint32_t>(i)] = r.data[i];
      }
      handled = true;
    }
    // Anything not matched above stalls, including any descriptor type or index that descriptor
    // refuses.
    if (!handled) return std::make_unique<DoneTransfer>(UsbTransferStatus::Stalled, 0);
    if (!in) return std::make_unique<DoneTransfer>(UsbTransferStatus::Completed, r.length);
    // An IN reply is cut to the requested length, and a shorter reply reports its own size: asking
    // 255 bytes of the 18-byte device descriptor completes with 18.
    const size_t n = std::min(reply.size(), r.length);
    if (n > 0) std::memcpy(r.data, reply.data(), n);
    return std::make_unique<DoneTransfer>(UsbTransferStatus::Completed, n);
  }

 private:
  bool descriptor(uint8_t type, uint8_t index, std::vector<uint8_t>& out) const {
    // The identity is read on every request, so a changed product string shows at the next
    // descriptor read.
    const DeviceIdentity id = device_->identity();
    switch (type) {
      case 1:  // device
        if (index != 0) return false;
        // Vendor 0x04B4 and the identity's product ID are stored low byte first. String indices 1
        // and 2 name the manufacturer and the product, and serial index 0 means there is no serial
        // string.
        out = {18,
               1,
               0x00,
               0x02,
               0,
               0,
               0,
               kMaxPacket0,
               0xB4,
               0x04,
               static_cast<uint8_t>(id.productId),
               static_cast<uint8_t>(id.productId >> 8),
               0x00,
               0x00,
               1,
               2,
               0,
               1};
        return true;
      case 2:  // configuration: one vendor interface without endpoints
        if (index != 0) return false;
        // A total length of 18 covers this 9-byte configuration and its 9-byte interface
        // descriptor of class 0xFF.
        out = {9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 0xFF, 0, 0, 0};
        return true;
      case 3:  // strings
        // The language named in the request is never checked, so every language gets the same
        // strings.
        if (index == 0)
          out = {4, 3, static_cast<uint8_t>(kLanguage), static_cast<uint8_t>(kLanguage >> 8)};
        else if (index == 1)
          out = stringDescriptor(id.manufacturer);
        else if (index == 2)
          out = stringDescriptor(id.product);
        else
          return false;
        return true;
      default:
        return false;
    }
  }

  std::shared_ptr<EmulatedDevice> device_;
  UsbDeviceAddress address_;
  RamWindow* ram_;
};

class EmulatedUsbBackend final : public platform::UsbBackend {
 public:
  void attach(Emulator* e) {
    std::lock_guard lock(mutex_);
    emulator_ = e;
  }

  std::vector<UsbDeviceAddress> listUnclaimed(uint16_t vendorId) override {
    std::lock_guard lock(mutex_);
    std::vector<UsbDeviceAddress> out;
    if (!emulator_) return out;
    for (const DeviceSnapshot& s : emulator_->snapshot()) {
      // Lists only boot-loader devices of the requested vendor, all on bus 1, with the device
      // number as their address.
      if (!s.bootLoader || s.identity.vendorId != vendorId) continue;
      UsbDeviceAddress a;
      a.bus = 1;
      a.address = static_cast<uint8_t>(s.number);
      a.vendorId = s.identity.vendorId;
      a.productId = s.identity.productId;
      a.portPath = s.portPath;
      out.push_back(a);
    }
    return out;
  }

  std::unique_ptr<UsbDevice> open(const UsbDeviceAddress& a) override {
    std::lock_guard lock(mutex_);
    auto d = emulator_ ? emulator_->device(a.address) : nullptr;
    if (!d || !d->onBus() || !d->bootLoader()) {
      lastError_ = "emulator: no boot-loader device at " + a.portPath;
      return nullptr;
    }
    lastError_.clear();
    // ram_[a.address] creates the window at the first open and reuses it afterwards, so written
    // bytes survive closing and reopening the same device number.
    return std::make_unique<EmulatedUsbDevice>(d, a, &ram_[a.address]);
  }

  std::string lastError() const override {
    std::lock_guard lock(mutex_);
    return lastError_;
  }

 private:
  mutable std::mutex mutex_;
  Emulator* emulator_ = nullptr;
  std::map<int, RamWindow> ram_;  // node-based: windows stay put while devices use them
  std::string lastError_;
};

EmulatedUsbBackend& backend() {
  // A function-local static lives for the whole process, so the RAM windows and the pointers into
  // them stay valid after uninstalling.
  static EmulatedUsbBackend b;
  return b;
}

}  // namespace

void installEmulatedUsb(Emulator* emulator) {
  // A null emulator detaches and unregisters the backend but keeps every RAM window.
  backend().attach(emulator);
  platform::setUsbBackend(emulator ? &backend() : nullptr);
}

}  // namespace tarvix::emu
