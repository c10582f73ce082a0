#pragma once
// The bulk, interrupt and isochronous endpoints of a device on the Cypress path. The system
// sends no traffic over them; they complete the interface tree the open builds.
// Isochronous transfers are not offered on this platform's path and fail to start.

#include "link/CCyUSBEndPoint.h"

class CCyBulkEndPoint : public CCyUSBEndPoint {
 public:
  using CCyUSBEndPoint::CCyUSBEndPoint;
  std::unique_ptr<tarvix::platform::UsbTransfer> beginTransfer(uint8_t* buffer,
                                                               uint32_t length) override {
    return beginDirectTransfer(buffer, length);
  }
};

class CCyInterruptEndPoint : public CCyUSBEndPoint {
 public:
  using CCyUSBEndPoint::CCyUSBEndPoint;
  std::unique_ptr<tarvix::platform::UsbTransfer> beginTransfer(uint8_t* buffer,
                                                               uint32_t length) override {
    return beginDirectTransfer(buffer, length);
  }
};

class CCyIsocEndPoint : public CCyUSBEndPoint {
 public:
  using CCyUSBEndPoint::CCyUSBEndPoint;
  std::unique_ptr<tarvix::platform::UsbTransfer> beginTransfer(uint8_t* buffer,
                                                               uint32_t length) override {
    return beginBufferedTransfer(buffer, length);
  }
};
