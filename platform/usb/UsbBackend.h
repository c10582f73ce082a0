#pragma once
// The USB seam for devices that no kernel driver has claimed (a capture device whose USB
// controller runs its boot loader). The real backend is libusb-1.0; the emulator installs its
// own. Callers: the user-interface thread only.
//
// Transfers are started, waited for and collected in three steps, so the caller decides how
// long to wait and when to abort, as the Cypress access rules require.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvix::platform {

struct UsbDeviceAddress {
  uint8_t bus = 0;
  uint8_t address = 0;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string portPath;  // sysfs name, for example "1-2.3"
};

enum class UsbTransferType { Control, Bulk, Interrupt, Isochronous };

struct UsbTransferRequest {
  UsbTransferType type = UsbTransferType::Control;
  uint8_t endpoint = 0;  // address with the direction in bit 7; 0 for control transfers
  // Control transfers only: the setup packet; wLength is `length`.
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  // Host-to-device: the bytes to send. Device-to-host: room for the reply, filled in when
  // the transfer completes. Must stay valid until the transfer object is destroyed.
  uint8_t* data = nullptr;
  size_t length = 0;
};

enum class UsbTransferStatus {
  Pending,
  Completed,
  Stalled,    // the device answered with STALL
  Cancelled,  // aborted
  TimedOut,
  NoDevice,  // the device left the bus
  Error,
};

// One transfer in flight. Destroying it cancels it if it has not completed and waits until
// the platform has let go of it.
class UsbTransfer {
 public:
  virtual ~UsbTransfer() = default;
  // Waits up to `timeoutMs` for completion (negative: without limit). True when complete
  // (successfully or not).
  virtual bool wait(int timeoutMs) = 0;
  virtual UsbTransferStatus status() const = 0;
  // Data bytes moved (device-to-host: copied into the request's buffer).
  virtual size_t actualLength() const = 0;
};

class UsbDevice {
 public:
  virtual ~UsbDevice() = default;
  virtual const UsbDeviceAddress& address() const = 0;
  // Starts a transfer; nullptr when it cannot even be submitted.
  virtual std::unique_ptr<UsbTransfer> begin(const UsbTransferRequest& request) = 0;
  // Cancels every transfer in flight on `endpoint`. False when nothing could be cancelled.
  virtual bool abort(uint8_t endpoint) = 0;
  // 1 low, 2 full, 3 high, 4 super, 0 unknown.
  virtual int speed() const = 0;
};

class UsbBackend {
 public:
  virtual ~UsbBackend() = default;
  // Devices of `vendorId` to which no kernel driver is bound, in bus/address order.
  virtual std::vector<UsbDeviceAddress> listUnclaimed(uint16_t vendorId) = 0;
  // nullptr on failure; lastError() then says why.
  virtual std::unique_ptr<UsbDevice> open(const UsbDeviceAddress& device) = 0;
  virtual std::string lastError() const = 0;
};

// The backend in force: the real one unless another was installed.
UsbBackend& usbBackend();
// Installs `backend` (not owned); nullptr puts the real backend back.
void setUsbBackend(UsbBackend* backend);
// libusb-1.0 itself.
UsbBackend& realUsbBackend();

}  // namespace tarvix::platform
