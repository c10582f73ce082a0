#pragma once
// Access to a device bound to the Cypress driver (boot loader). (Skeleton: the maintenance
// work fills this in.)

class CCyControlEndPoint;

class CCyDevice {
 public:
  virtual ~CCyDevice() = default;
};

// Closes and destroys a device object; safe with nullptr.
void DestroyCyDevice(CCyDevice* device);
