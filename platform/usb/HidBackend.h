#pragma once
// The HID seam. The system's code reaches HID devices only through hidBackend(); the real
// backend is libhidapi-hidraw, the emulator installs its own. Conventions are hidapi's:
// transfers return the number of bytes moved or -1; byte 0 of every buffer is the report id.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvix::platform {

// One HID interface as enumeration reports it; a singly linked list as hid_enumerate gives.
struct HidDeviceNode {
  std::string path;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::wstring serialNumber;
  std::wstring manufacturer;
  std::wstring product;
  int interfaceNumber = -1;
  // The USB device the interface belongs to, as a port path (1-2.3); empty when not known.
  std::string usbPort;
  HidDeviceNode* next = nullptr;
};

class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // SET_REPORT(Output) on the control pipe.
  virtual int sendOutputReport(const uint8_t* data, size_t length) = 0;
  // GET_REPORT(Input) for the report id in data[0]; blocks until the device answers.
  virtual int getInputReport(uint8_t* data, size_t length) = 0;
  // SET_REPORT(Feature).
  virtual int sendFeatureReport(const uint8_t* data, size_t length) = 0;
  // Wide strings of at most maxChars characters including the terminator; 0 or -1.
  virtual int getProductString(wchar_t* text, size_t maxChars) = 0;
  virtual int getManufacturerString(wchar_t* text, size_t maxChars) = 0;
  // Why the last transfer that returned -1 failed, in words; empty when not known.
  virtual std::string lastError() const { return {}; }
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // The HID interfaces of one VID/PID pair in enumeration order; nullptr when none.
  virtual HidDeviceNode* enumerate(uint16_t vendorId, uint16_t productId) = 0;
  // Frees what enumerate() returned: nodes made with new, unless a backend says otherwise.
  virtual void freeEnumeration(HidDeviceNode* list);
  // nullptr on failure; lastError() then says why (for example a node without access).
  virtual HidDevice* openPath(const char* path) = 0;
  virtual void close(HidDevice* device) = 0;
  virtual std::string lastError() const = 0;
  // What a writer flocks to keep every other writer off the device behind the interface at
  // `path` (see os::DeviceLock): the node itself, which only those who may write the device
  // can open for writing.
  virtual std::string writerLockFile(const std::string& path) { return path; }
};

// The backend in force: the real one unless another was installed.
HidBackend& hidBackend();
// Installs `backend` (not owned); nullptr puts the real backend back.
void setHidBackend(HidBackend* backend);
// libhidapi-hidraw itself.
HidBackend& realHidBackend();

}  // namespace tarvix::platform
