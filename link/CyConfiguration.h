#pragma once
// The configuration tree of a device on the Cypress path, built from its configuration
// descriptors: configurations, their interfaces (one object per alternate setting) and each
// interface's endpoint objects.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "link/CCyUSBEndPoint.h"

class CyInterface {
 public:
  uint8_t bInterfaceNumber = 0;
  uint8_t bAlternateSetting = 0;
  uint8_t bNumEndpoints = 0;
  uint8_t bInterfaceClass = 0;
  uint8_t bInterfaceSubClass = 0;
  uint8_t bInterfaceProtocol = 0;
  std::vector<std::unique_ptr<CCyUSBEndPoint>> endpoints;
};

class CyConfiguration {
 public:
  uint16_t wTotalLength = 0;
  uint8_t bNumInterfaces = 0;
  uint8_t bConfigurationValue = 0;
  uint8_t bmAttributes = 0;
  uint8_t bMaxPower = 0;
  std::vector<std::unique_ptr<CyInterface>> interfaces;
};

namespace tarvix::link {

// Builds a configuration from its whole descriptor set. False for a malformed set: a
// descriptor that claims more bytes than are left or fewer than its type needs, a head that
// is not a configuration, or an endpoint outside an interface. Endpoints are bound to `device`.
bool parseConfiguration(const uint8_t* data, size_t length, tarvix::platform::UsbDevice* device,
                        CyConfiguration& out);

// Checks a BOS descriptor set (USB 3): head type 0x0F of 5 bytes, then capability
// descriptors (type 0x10) that each fit.
bool validBosDescriptor(const uint8_t* data, size_t length);

}  // namespace tarvix::link
