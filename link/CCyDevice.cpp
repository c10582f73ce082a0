/*
 * Finds, opens and describes a vendor-0x04B4 device through the platform USB backend, and sends
 * chunked vendor requests on its control endpoint. Open releases any earlier device and reads the
 * device, string, BOS and configuration descriptors into the public fields. It then lists the
 * endpoints of the first interface's current alternate setting. Descriptor reads use a short-lived
 * control endpoint, since the owned one is made only after the tree is built.
 */
#include "link/CCyDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/log.h"

using tarvix::platform::usbBackend;

namespace {

constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kGetInterface = 0x0A;
constexpr uint8_t kDeviceDescriptor = 0x01;
constexpr uint8_t kConfigDescriptor = 0x02;
constexpr uint8_t kStringDescriptor = 0x03;
constexpr uint8_t kBosDescriptor = 0x0F;
constexpr uint32_t kDescriptorTimeoutMs = 5000;
constexpr uint16_t kEnglishUs = 0x0409;
constexpr uint32_t kMaxChunk = 0xFFFF;

}  // namespace

CCyDevice::CCyDevice(void* /*window*/, const char* driverGuid, bool open)
    : driverGuid(driverGuid ? driverGuid : kCyDriverGuid) {
  if (open) Open(0);
}

CCyDevice::~CCyDevice() { close(); }

void CCyDevice::close() {
  // The endpoint list and controlEndPoint only point into objects owned elsewhere, so they go
  // first.
  endpoints.clear();
  controlEndPoint = nullptr;
  ownedControlEndPoint_.reset();
  configurations.clear();  // endpoints refer to the device: release them before it
  usb.reset();
  deviceNumber = -1;
}

// Asked afresh on each call, so the count can differ at the next Open.
int CCyDevice::deviceCount() const {
  return static_cast<int>(usbBackend().listUnclaimed(kCyVendorId).size());
}

// A standard device request whose value holds the descriptor type in the high byte and the index
// in the low, so string 2 is 0x0302. length in: buffer size; out: bytes received.
bool CCyDevice::getDescriptor(uint8_t type, uint8_t index, uint16_t language, uint8_t* data,
                              uint32_t& length) {
  CCyControlEndPoint ep(usb.get(), maxPacketSize0);
  ep.timeoutMs = kDescriptorTimeoutMs;
  ep.target = 0;
  ep.requestType = 0;
  ep.requestCode = kGetDescriptor;
  ep.value = static_cast<uint16_t>(type << 8 | index);
  ep.index = language;
  const bool ok = ep.read(data, length);
  if (!ok) lastError = ep.lastError;
  return ok;
}

std::wstring CCyDevice::readString(uint8_t index) {
  if (index == 0) return {};
  uint8_t d[256] = {};
  uint32_t n = 255;
  if (!getDescriptor(kStringDescriptor, index, languageId, d, n) || n < 2 ||
      d[1] != kStringDescriptor)
    return {};
  // The descriptor's length byte bounds the text: bLength 10 with 255 bytes read gives four UTF-16
  // units from bytes 2-9.
  const uint32_t end = std::min<uint32_t>(n, d[0]);
  std::wstring text;
  for (uint32_t i = 2; i + 1 < end; i += 2)
    text.push_back(static_cast<wchar_t>(d[i] | d[i + 1] << 8));
  return text;
}

bool CCyDevice::readDescriptors() {
  uint8_t dev[18] = {};
  uint32_t n = sizeof dev;
  // The fields below come from fixed offsets, multi-byte ones little-endian; a short descriptor
  // fails the open.
  if (!getDescriptor(kDeviceDescriptor, 0, 0, dev, n) || n < sizeof dev) return false;
  bcdUsb = static_cast<uint16_t>(dev[2] | dev[3] << 8);
  maxPacketSize0 = dev[7];
  vendorId = static_cast<uint16_t>(dev[8] | dev[9] << 8);
  productId = static_cast<uint16_t>(dev[10] | dev[11] << 8);
  iManufacturer = dev[14];
  iProduct = dev[15];
  iSerialNumber = dev[16];
  configCount = dev[17];

  uint8_t langs[256] = {};
  n = 255;
  // The first listed language is the default and US English anywhere in the list wins: 0x0407,
  // 0x0409 gives 0x0409, and no list leaves 0.
  languageId = 0;
  if (getDescriptor(kStringDescriptor, 0, 0, langs, n) && n >= 4) {
    const uint32_t end = std::min<uint32_t>(n, langs[0]);
    languageId = static_cast<uint16_t>(langs[2] | langs[3] << 8);
    for (uint32_t i = 2; i + 1 < end; i += 2)
      if ((langs[i] | langs[i + 1] << 8) == kEnglishUs) languageId = kEnglishUs;
  }
  manufacturer = readString(iManufacturer);
  product = readString(iProduct);
  serialNumber = readString(iSerialNumber);

  bosDescriptor.clear();
  // USB 3 only. The 5-byte head gives the total at bytes 2-3, then the set is read at max(total,
  // 5). A failed read leaves fewer than 5 bytes, so the check fails and so does the open.
  if ((bcdUsb >> 8) == 0x03) {
    uint8_t head[5] = {};
    n = sizeof head;
    if (getDescriptor(kBosDescriptor, 0, 0, head, n) && n == sizeof head) {
      const uint16_t total = static_cast<uint16_t>(head[2] | head[3] << 8);
      bosDescriptor.assign(std::max<uint16_t>(total, 5), 0);
      n = static_cast<uint32_t>(bosDescriptor.size());
      if (!getDescriptor(kBosDescriptor, 0, 0, bosDescriptor.data(), n)) n = 0;
      bosDescriptor.resize(n);
    }
    if (!tarvix::link::validBosDescriptor(bosDescriptor.data(), bosDescriptor.size())) {
      log_message("Wrong BOS Descriptor : Please correct firmware BOS descriptor table");
      return false;
    }
  }

  configurations.clear();
  // Each configuration is read twice, head then whole set. A head that cannot be read whole ends
  // the loop, keeping those built so far; a set that fails to read or parse fails the open.
  for (uint8_t c = 0; c < configCount; ++c) {
    uint8_t head[9] = {};
    n = sizeof head;
    if (!getDescriptor(kConfigDescriptor, c, 0, head, n) || n < sizeof head) break;
    const uint16_t total = static_cast<uint16_t>(head[2] | head[3] << 8);
    std::vector<uint8_t> all(std::max<uint16_t>(total, 9));
    n = static_cast<uint32_t>(all.size());
    auto config = std::make_unique<CyConfiguration>();
    if (!getDescriptor(kConfigDescriptor, c, 0, all.data(), n) ||
        !tarvix::link::parseConfiguration(all.data(), n, usb.get(), *config)) {
      log_message("Wrong Device Configuration : Please correct firmware descriptor table");
      return false;
    }
    configurations.push_back(std::move(config));
  }
  return true;
}

bool CCyDevice::Open(int deviceNumber) {
  // A second Open on the same object releases the earlier device first.
  close();
  const auto devices = usbBackend().listUnclaimed(kCyVendorId);
  if (devices.empty() || deviceNumber < 0 || static_cast<size_t>(deviceNumber) >= devices.size()) {
    lastError = ENODEV;
    return false;
  }
  const auto& address = devices[static_cast<size_t>(deviceNumber)];
  usb = usbBackend().open(address);
  if (!usb) {
    lastError = EACCES;
    trace_message("CCyDevice::Open : %s", usbBackend().lastError().c_str());
    return false;
  }
  this->deviceNumber = deviceNumber;
  if (!readDescriptors()) {
    close();
    return false;
  }
  usbAddress = address.address;
  deviceName = address.portPath;
  friendlyName = product;
  speed = usb->speed();

  if (configurations.empty() || configurations.front()->interfaces.empty()) return false;
  ownedControlEndPoint_ = std::make_unique<CCyControlEndPoint>(usb.get(), maxPacketSize0);
  controlEndPoint = ownedControlEndPoint_.get();

  // The current alternate setting of the first interface; a device that cannot say is in
  // its default setting.
  CyConfiguration& config = *configurations.front();
  const uint8_t interfaceNumber = config.interfaces.front()->bInterfaceNumber;
  // GET_INTERFACE is a standard request to an interface (target 1), with the interface number as
  // index and one byte back.
  CCyControlEndPoint ep(usb.get(), maxPacketSize0);
  ep.target = 1;
  ep.requestType = 0;
  ep.requestCode = kGetInterface;
  ep.index = interfaceNumber;
  uint8_t alt = 0;
  uint32_t n = 1;
  // A failed read or a reply other than one byte counts as setting 0.
  altSetting = ep.read(&alt, n) && n == 1 ? alt : 0;

  endpoints.clear();
  endpoints.push_back(controlEndPoint);
  // The first interface object stands in when none has this number and setting.
  CyInterface* chosen = config.interfaces.front().get();
  for (const auto& iface : config.interfaces)
    if (iface->bInterfaceNumber == interfaceNumber && iface->bAlternateSetting == altSetting) {
      chosen = iface.get();
      break;
    }
  for (const auto& ep2 : chosen->endpoints) endpoints.push_back(ep2.get());
  return true;
}

void DestroyCyDevice(CCyDevice* device) { delete device; }

bool VendorRequestToAddress(CCyDevice* device, uint8_t* buffer, uint8_t requestCode,
                            uint32_t address, uint32_t length, bool in) {
  if (!device || !device->controlEndPoint) return false;
  CCyControlEndPoint& ep = *device->controlEndPoint;
  ep.target = 0;
  ep.requestType = 2;
  ep.direction = in ? 1 : 0;
  ep.requestCode = requestCode;
  ep.value = static_cast<uint16_t>(address & 0xFFFF);
  ep.index = static_cast<uint16_t>(address >> 16);

  // With nothing to move, the buffer may be null, and one request goes out without data.
  if (length == 0) {
    uint32_t none = 0;
    return ep.transfer(buffer, none);
  }
  if (!buffer) return false;
  uint32_t offset = 0;
  uint32_t remaining = length;
  while (remaining > 0) {
    // 70000 bytes go as 65535 then 4465. chunk comes back as the bytes moved and offset advances
    // by it, so a short chunk leaves its rest to the next request.
    uint32_t chunk = std::min(remaining, kMaxChunk);
    if (!ep.transfer(buffer + offset, chunk)) return false;
    // A chunk that moves nothing would repeat forever.
    if (chunk == 0) return false;
    offset += chunk;
    remaining -= std::min(chunk, remaining);
  }
  return true;
}
