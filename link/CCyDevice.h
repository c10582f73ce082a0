#pragma once
// A capture device reached without its HID interface, through the Cypress driver path: the
// USB devices of vendor 0x04B4 that no kernel driver has claimed, numbered from 0 in bus and
// address order (what a USB controller running its boot loader looks like). One object per
// open; owned by the connection and destroyed with DestroyCyDevice. User-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/CCyControlEndPoint.h"
#include "link/CyConfiguration.h"
#include "platform/usb/UsbBackend.h"

// The device-interface class of the Cypress driver, kept as the name of what is looked for.
inline constexpr char kCyDriverGuid[] = "{AE18AA60-7F6A-11D4-97DD-00010229B959}";
inline constexpr uint16_t kCyVendorId = 0x04B4;

class CCyDevice {
 public:
  // `window` would receive device-change notifications; none in this system. With `open`
  // set, device number 0 is opened at once.
  explicit CCyDevice(void* window = nullptr, const char* driverGuid = kCyDriverGuid,
                     bool open = true);
  virtual ~CCyDevice();
  CCyDevice(const CCyDevice&) = delete;
  CCyDevice& operator=(const CCyDevice&) = delete;

  // Closes what is open and opens device number `deviceNumber`. False when there is no such
  // device, it cannot be opened, its device descriptor cannot be read, its descriptors are
  // malformed (closed again), or it has no first configuration with a first interface (left
  // open, without a control endpoint).
  bool Open(int deviceNumber);
  void close();
  bool isOpen() const { return usb != nullptr; }
  // How many devices the driver path sees now.
  int deviceCount() const;

  std::string driverGuid;
  int deviceNumber = -1;
  std::unique_ptr<tarvix::platform::UsbDevice> usb;  // the open device, or null

  uint16_t bcdUsb = 0;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint8_t maxPacketSize0 = 0;
  uint8_t configCount = 0;
  uint8_t iManufacturer = 0, iProduct = 0, iSerialNumber = 0;
  uint16_t languageId = 0;
  std::wstring manufacturer;  // at most 127 characters each (256-byte string descriptors)
  std::wstring product;
  std::wstring serialNumber;
  std::vector<uint8_t> bosDescriptor;  // USB 3 devices only

  uint8_t usbAddress = 0;
  std::string deviceName;  // the USB port path
  std::wstring friendlyName;
  int speed = 0;  // 1 low, 2 full, 3 high, 4 super
  uint8_t altSetting = 0;

  std::vector<std::unique_ptr<CyConfiguration>> configurations;
  // The control endpoint, then the endpoints of the selected interface. Not owned.
  std::vector<CCyUSBEndPoint*> endpoints;
  CCyControlEndPoint* controlEndPoint = nullptr;  // owned through ownedControlEndPoint_
  int lastError = 0;

 private:
  bool readDescriptors();
  bool getDescriptor(uint8_t type, uint8_t index, uint16_t language, uint8_t* data,
                     uint32_t& length);
  std::wstring readString(uint8_t index);

  std::unique_ptr<CCyControlEndPoint> ownedControlEndPoint_;
};

// Closes and destroys a device object; safe with nullptr.
void DestroyCyDevice(CCyDevice* device);

// The chunked vendor request on endpoint 0: request `requestCode` with value = the low 16 bits
// of `address` and index = the high 16 bits, in chunks of at most 65535 bytes that all carry
// the same value and index. `in`: device-to-host. A zero length sends one request without
// data. False when a chunk fails or moves nothing.
bool VendorRequestToAddress(CCyDevice* device, uint8_t* buffer, uint8_t requestCode,
                            uint32_t address, uint32_t length, bool in);
