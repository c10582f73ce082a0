/*
 * Base endpoint. The constructor unpacks a 7-byte endpoint descriptor, and the direct and buffered
 * starts map its attribute bits to a backend transfer type. transfer() runs begin, wait and
 * finish, leaving the length, status words and lastError of the latest transfer in the fields.
 */
#include "link/CCyUSBEndPoint.h"

#include <cerrno>

using tarvix::platform::UsbTransfer;
using tarvix::platform::UsbTransferRequest;
using tarvix::platform::UsbTransferStatus;
using tarvix::platform::UsbTransferType;

CCyUSBEndPoint::CCyUSBEndPoint(tarvix::platform::UsbDevice* dev, const uint8_t* d) : device(dev) {
  // Without a descriptor the fields keep their defaults: address 0 and attributes 0, which the
  // starts below treat as control.
  if (!d) return;
  descriptorLength = d[0];
  descriptorType = d[1];
  endpointAddress = d[2];
  attributes = d[3];
  maxPacketSize = static_cast<uint16_t>(d[4] | d[5] << 8);
  interval = d[6];
  deviceToHost = (endpointAddress & 0x80) != 0;
}

std::unique_ptr<UsbTransfer> CCyUSBEndPoint::beginEndpointTransfer(uint8_t* buffer,
                                                                   uint32_t length) {
  if (!device) {
    lastError = ENODEV;
    return nullptr;
  }
  UsbTransferRequest r;
  // The low two attribute bits select the type: attributes 0x02 with address 0x81 start a bulk
  // transfer in on endpoint 1.
  switch (attributes & 0x03) {
    case 1:
      r.type = UsbTransferType::Isochronous;
      break;
    case 2:
      r.type = UsbTransferType::Bulk;
      break;
    case 3:
      r.type = UsbTransferType::Interrupt;
      break;
    default:
      r.type = UsbTransferType::Control;
      break;
  }
  r.endpoint = endpointAddress;
  r.data = buffer;
  r.length = length;
  auto t = device->begin(r);
  if (!t) lastError = EIO;
  return t;
}

std::unique_ptr<UsbTransfer> CCyUSBEndPoint::beginDirectTransfer(uint8_t* buffer, uint32_t length) {
  return beginEndpointTransfer(buffer, length);
}

std::unique_ptr<UsbTransfer> CCyUSBEndPoint::beginBufferedTransfer(uint8_t* buffer,
                                                                   uint32_t length) {
  return beginEndpointTransfer(buffer, length);
}

bool CCyUSBEndPoint::finishTransfer(uint32_t& length, UsbTransfer* transfer) {
  if (!transfer) {
    length = 0;
    return false;
  }
  const UsbTransferStatus s = transfer->status();
  length = static_cast<uint32_t>(transfer->actualLength());
  bytesTransferred = length;
  // A stall is the device's refusal, not the platform's, so it clears driverStatus but not
  // usbStatus and still returns false.
  driverStatus = s == UsbTransferStatus::Completed || s == UsbTransferStatus::Stalled
                     ? 0
                     : static_cast<uint32_t>(s);
  usbStatus = s == UsbTransferStatus::Completed ? 0 : static_cast<uint32_t>(s);
  if (s != UsbTransferStatus::Completed)
    lastError = s == UsbTransferStatus::NoDevice ? ENODEV : EIO;
  return s == UsbTransferStatus::Completed;
}

bool CCyUSBEndPoint::abortTransfers() { return device && device->abort(endpointAddress); }

bool CCyUSBEndPoint::transfer(uint8_t* buffer, uint32_t& length) {
  std::unique_ptr<UsbTransfer> t = beginTransfer(buffer, length);
  // lastError is already set by the start that failed.
  if (!t) {
    length = 0;
    bytesTransferred = 0;
    return false;
  }
  // The waits after an abort let finishTransfer read the final status and length rather than those
  // of a transfer still in flight.
  if (!t->wait(static_cast<int>(timeoutMs))) {
    abortTransfers();
    if (!t->wait(tarvix::link::kAbortGraceMs)) {
      abortTransfers();
      t->wait(-1);
    }
  }
  return finishTransfer(length, t.get());
}
