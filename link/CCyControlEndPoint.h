#pragma once
// Endpoint 0 of a device on the Cypress path: the caller sets the request fields, then
// transfers. Requests carry at most 65535 data bytes.

#include "link/CCyUSBEndPoint.h"

class CCyControlEndPoint : public CCyUSBEndPoint {
 public:
  // Descriptor values of endpoint 0: length 7, type 5, address 0, attributes 0.
  CCyControlEndPoint(tarvix::platform::UsbDevice* device, uint16_t maxPacketSize);

  std::unique_ptr<tarvix::platform::UsbTransfer> beginTransfer(uint8_t* buffer,
                                                               uint32_t length) override;

  // Sets the direction and runs one transfer.
  bool read(uint8_t* buffer, uint32_t& length);
  bool write(uint8_t* buffer, uint32_t& length);

  // bmRequestType: direction in bit 7, request type in bits 5-6, target in bits 0-4.
  uint8_t setupRequestType() const;

  uint8_t target = 0;       // 0 device
  uint8_t requestType = 2;  // 0 standard, 1 class, 2 vendor
  uint8_t direction = 0;    // 0 host-to-device, 1 device-to-host
  uint8_t requestCode = 0;
  uint16_t value = 0;
  uint16_t index = 0;
};
