/*
 * Runs USB control transfers through a platform UsbDevice. read and write fix the direction, and
 * beginTransfer packs direction, request type and target into the setup request-type byte. It then
 * submits the request code, value, index and buffer as one control transfer. Failures are kept in
 * lastError as errno values.
 */
#include "link/CCyControlEndPoint.h"

#include <cerrno>

using tarvix::platform::UsbTransfer;
using tarvix::platform::UsbTransferRequest;
using tarvix::platform::UsbTransferType;

namespace {
const uint8_t kEndpointZero[7] = {7, 5, 0, 0, 0, 0, 0};
}

CCyControlEndPoint::CCyControlEndPoint(tarvix::platform::UsbDevice* dev, uint16_t maxPacketSize)
    : CCyUSBEndPoint(dev, kEndpointZero) {
  this->maxPacketSize = maxPacketSize;
}

uint8_t CCyControlEndPoint::setupRequestType() const {
  // Bit 7 is the direction, bits 6 and 5 the type and bits 4 to 0 the recipient: direction 1, type
  // 2 and target 0 give 0xC0.
  return static_cast<uint8_t>((direction & 1) << 7 | (requestType & 3) << 5 | (target & 0x1F));
}

std::unique_ptr<UsbTransfer> CCyControlEndPoint::beginTransfer(uint8_t* buffer, uint32_t length) {
  // The setup length field is 16 bits, so longer buffers are refused with EINVAL; a missing device
  // gives ENODEV.
  if (!device || length > 0xFFFF) {
    lastError = device ? EINVAL : ENODEV;
    return nullptr;
  }
  deviceToHost = direction == 1;
  UsbTransferRequest r;
  r.type = UsbTransferType::Control;
  r.requestType = setupRequestType();
  r.request = requestCode;
  r.value = value;
  r.index = index;
  r.data = buffer;
  r.length = length;
  auto t = device->begin(r);
  if (!t) lastError = EIO;
  return t;
}

bool CCyControlEndPoint::read(uint8_t* buffer, uint32_t& length) {
  direction = 1;
  return transfer(buffer, length);
}

bool CCyControlEndPoint::write(uint8_t* buffer, uint32_t& length) {
  direction = 0;
  return transfer(buffer, length);
}
