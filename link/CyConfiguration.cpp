/*
 * Walks a configuration descriptor set descriptor by descriptor. Each interface descriptor opens
 * an interface object, and endpoint objects attach to the latest one. Each interface's endpoint
 * count is then checked against what it declared. Also checks the shape of a BOS set; descriptors
 * of other types are skipped by their own length.
 */
#include "link/CyConfiguration.h"

#include "link/CCyDataEndPoints.h"

namespace tarvix::link {
namespace {

constexpr uint8_t kConfigType = 0x02;
constexpr uint8_t kInterfaceType = 0x04;
constexpr uint8_t kEndpointType = 0x05;
constexpr uint8_t kBosType = 0x0F;
constexpr uint8_t kCapabilityType = 0x10;

std::unique_ptr<CCyUSBEndPoint> makeEndPoint(tarvix::platform::UsbDevice* device,
                                             const uint8_t* d) {
  switch (d[3] & 0x03) {
    case 1:
      return std::make_unique<CCyIsocEndPoint>(device, d);
    case 2:
      return std::make_unique<CCyBulkEndPoint>(device, d);
    case 3:
      return std::make_unique<CCyInterruptEndPoint>(device, d);
    default:
      return nullptr;  // a second control endpoint is not described this way
  }
}

}  // namespace

bool parseConfiguration(const uint8_t* data, size_t length, tarvix::platform::UsbDevice* device,
                        CyConfiguration& out) {
  // On a bad head, out is untouched; past these checks it is reset, and a later failure leaves it
  // partly filled.
  if (length < 9 || data[0] < 9 || data[1] != kConfigType) return false;
  const uint16_t total = static_cast<uint16_t>(data[2] | data[3] << 8);
  if (total < 9 || total > length) return false;
  out = CyConfiguration{};
  out.wTotalLength = total;
  out.bNumInterfaces = data[4];
  out.bConfigurationValue = data[5];
  out.bmAttributes = data[7];
  out.bMaxPower = data[8];

  CyInterface* current = nullptr;
  std::vector<uint8_t> described;  // endpoint descriptors seen per interface
  // The walk starts after the head's own length and stops at wTotalLength. A length under 2 would
  // never advance, so it fails.
  for (size_t pos = data[0]; pos < total;) {
    const uint8_t len = data[pos];
    if (len < 2 || pos + len > total) return false;
    const uint8_t* d = data + pos;
    if (d[1] == kInterfaceType) {
      if (len < 9) return false;
      auto iface = std::make_unique<CyInterface>();
      iface->bInterfaceNumber = d[2];
      iface->bAlternateSetting = d[3];
      iface->bNumEndpoints = d[4];
      iface->bInterfaceClass = d[5];
      iface->bInterfaceSubClass = d[6];
      iface->bInterfaceProtocol = d[7];
      current = iface.get();
      described.push_back(0);
      out.interfaces.push_back(std::move(iface));
    } else if (d[1] == kEndpointType) {
      if (len < 7 || !current) return false;
      // Counted before the object is made, so a control-type endpoint, which gets no object, still
      // counts.
      ++described.back();
      if (auto ep = makeEndPoint(device, d)) current->endpoints.push_back(std::move(ep));
    }
    pos += len;
  }
  // described gets one entry per interface, pushed together, so index i pairs them: an interface
  // declaring 2 endpoints with 1 seen fails.
  for (size_t i = 0; i < out.interfaces.size(); ++i)
    if (described[i] != out.interfaces[i]->bNumEndpoints) return false;
  return true;
}

bool validBosDescriptor(const uint8_t* data, size_t length) {
  if (length < 5 || data[0] != 5 || data[1] != kBosType) return false;
  const uint16_t total = static_cast<uint16_t>(data[2] | data[3] << 8);
  if (total < 5 || total > length) return false;
  uint8_t caps = 0;
  // Total 22 with capabilities of 7 and 10 bytes walks 5, 12, 22 and counts 2, which must equal
  // byte 4.
  for (size_t pos = 5; pos < total; ++caps) {
    const uint8_t len = data[pos];
    if (len < 3 || pos + len > total || data[pos + 1] != kCapabilityType) return false;
    pos += len;
  }
  return caps == data[4];
}

}  // namespace tarvix::link
