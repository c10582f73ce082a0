#pragma once
// An endpoint of a device reached on the Cypress (boot-loader) path, and the rules every
// transfer on it follows: wait up to the endpoint's time-out, then abort, give it 50 ms more,
// and if it is still not done abort again and wait for it without limit. User-interface
// thread only.

#include <cstdint>
#include <memory>

#include "platform/usb/UsbBackend.h"

class CCyUSBEndPoint {
 public:
  // `descriptor`: the 7-byte endpoint descriptor, or null for endpoint 0. `device` is not
  // owned and must outlive the endpoint.
  CCyUSBEndPoint(tarvix::platform::UsbDevice* device, const uint8_t* descriptor);
  virtual ~CCyUSBEndPoint() = default;
  CCyUSBEndPoint(const CCyUSBEndPoint&) = delete;
  CCyUSBEndPoint& operator=(const CCyUSBEndPoint&) = delete;

  // The transfer starts, in slot order. Each returns the transfer in flight, or null when it
  // could not be started (lastError says why).
  virtual std::unique_ptr<tarvix::platform::UsbTransfer> beginDirectTransfer(uint8_t* buffer,
                                                                             uint32_t length);
  virtual std::unique_ptr<tarvix::platform::UsbTransfer> beginBufferedTransfer(uint8_t* buffer,
                                                                               uint32_t length);
  virtual std::unique_ptr<tarvix::platform::UsbTransfer> beginTransfer(uint8_t* buffer,
                                                                       uint32_t length) = 0;
  // Collects a completed (or aborted) transfer: `length` becomes the bytes moved. True when
  // it completed and both status words are 0.
  virtual bool finishTransfer(uint32_t& length, tarvix::platform::UsbTransfer* transfer);

  // One whole transfer under the time-out and abort rules. `length` in: bytes to move;
  // out: bytes moved.
  bool transfer(uint8_t* buffer, uint32_t& length);
  // Cancels the transfers in flight on this endpoint.
  bool abortTransfers();

  tarvix::platform::UsbDevice* device;
  uint8_t descriptorLength = 0;
  uint8_t descriptorType = 0;
  uint8_t endpointAddress = 0;
  uint8_t attributes = 0;
  uint16_t maxPacketSize = 0;
  uint8_t interval = 0;
  bool deviceToHost = false;      // device-to-host
  uint32_t timeoutMs = 10000;     // milliseconds
  uint32_t usbStatus = 0;         // 0: the device completed the transfer
  uint32_t driverStatus = 0;      // 0: the platform completed the transfer
  uint32_t bytesTransferred = 0;  // of the last transfer
  int lastError = 0;              // errno-style code of the last failure

 protected:
  std::unique_ptr<tarvix::platform::UsbTransfer> beginEndpointTransfer(uint8_t* buffer,
                                                                       uint32_t length);
};

namespace tarvix::link {
// How long a transfer is given to finish after the first abort.
constexpr int kAbortGraceMs = 50;
}  // namespace tarvix::link
