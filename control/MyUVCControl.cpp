#include "control/MyUVCControl.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/text.h"
#include "control/DeviceEnumeration.h"
#include "link/CCyDevice.h"

MyUVCControl::MyUVCControl()
    : videoGraph_(CreateVideoCaptureGraph()), audioGraph_(CreateAudioCaptureGraph()) {}

MyUVCControl::~MyUVCControl() {
  // The download worker uses this object; it is never left running past the connection.
  JoinDownloadThread();
  audioGraph_->Close(false);
  videoGraph_->Close(false);
  CloseDeviceHandles();
}

void MyUVCControl::JoinDownloadThread() {
  if (downloadThread_.joinable()) downloadThread_.join();
}

int MyUVCControl::OpenDeviceById(const DeviceIdentifier& id) {
  const char* const instanceId = id.text.c_str();
  const int32_t vid = id.vendorId, pid = id.productId;
  if (!IsAcceptedDevice(vid, pid)) return 0;

  vendorId = vid;
  productId = pid;
  deviceInstanceId = instanceId;
  vendorIds.clear();
  capabilities.clear();
  capabilityByProduct.clear();

  // The ordinal among attached devices of the same model ties this device to the HID
  // interface and the capture functions of the same position.
  std::vector<DeviceInfo> devices;
  std::vector<std::string> ports;
  EnumerateCaptureDevices(devices, &ports);
  const int ordinal = DeviceOrdinal(devices, instanceId, vid, pid);
  if (ordinal < 0) return 0;
  std::string port;
  for (size_t i = 0; i < devices.size(); ++i)
    if (std::strcmp(devices[i].instanceId, instanceId) == 0) port = ports[i];

  if (!FindHidInterface(vid, pid, ordinal, port)) return 0;
  // A connection is bound to exactly one HID interface.
  transport_.KeepOnlyLastPath();
  pathCapabilities.erase(pathCapabilities.begin(), pathCapabilities.end() - 1);

  if (withMedia) StartGraphs(ordinal);
  return 1;
}

// ---- HID transport ----

tarvix::platform::HidDevice* MyUVCControl::OpenHidInterface(int index) {
  return transport_.Open(index);
}

int MyUVCControl::CurrentCapabilityIndex() const {
  auto it = std::find(capabilities.begin(), capabilities.end(), currentCapability);
  return it == capabilities.end() ? 0 : static_cast<int>(it - capabilities.begin());
}

int MyUVCControl::ReopenHidInterface() {
  // The download worker writes the flash through the open handle; closing it under the
  // worker would cut the transfer and free what it uses.
  if (DownloadBusy()) return 0;
  CloseDeviceHandles();
  int index = CurrentCapabilityIndex();
  if ((currentCapability & kHidCapability) != 0 && OpenHidInterface(index) != nullptr) return 1;
  return 0;
}

void MyUVCControl::CloseDeviceHandles() {
  if (cyDevice) {
    DestroyCyDevice(cyDevice);
    cyDevice = nullptr;
    controlEndPoint = nullptr;
  }
  transport_.Close();
}

int MyUVCControl::GetHidProductString(char* text) {
  if (!ReopenHidInterface()) return 0;
  return transport_.ProductString(text) ? 1 : 0;
}

int MyUVCControl::GetHidManufacturerString(char* text) {
  if (!ReopenHidInterface()) return 0;
  return transport_.ManufacturerString(text) ? 1 : 0;
}

bool MyUVCControl::HidProductOf(int vid, int pid, int ordinal, const std::string& usbDevicePort,
                                std::string& product) {
  tarvix::link::HidInterface found;
  if (!tarvix::link::HidTransport::Find(vid, pid, ordinal, usbDevicePort, found)) return false;
  product = found.product;
  return true;
}

int MyUVCControl::FindHidInterface(int vid, int pid, int ordinal, const std::string& usbDevicePort) {
  tarvix::link::HidInterface found;
  if (!tarvix::link::HidTransport::Find(vid, pid, ordinal, usbDevicePort, found)) return 0;
  const uint32_t capability = kHidCapability | found.productId;
  transport_.AddPath(found.path);
  pathCapabilities.push_back(capability);
  capabilities.push_back(capability);
  vendorIds.push_back(static_cast<uint32_t>(vid));
  capabilityByProduct.insert({static_cast<uint32_t>(pid), capability});
  hidProductName[0] = '\0';
  if (!found.product.empty()) tarvix::copyUtf8(hidProductName, sizeof hidProductName, found.product);
  usbPort = found.usbPort.empty() ? usbDevicePort : found.usbPort;

  auto it = capabilityByProduct.find(static_cast<uint32_t>(pid));
  currentCapability = it == capabilityByProduct.end() ? 0 : it->second;
  return 1;
}

// ---- I2C bridge ----

int MyUVCControl::ReadI2cData(uint8_t* data, uint8_t deviceAddress, uint8_t reg, int count) {
  if (!tarvix::link::I2cBridge::ValidTransfer(data, count)) return 0;
  std::lock_guard lock(bridge_.Lock());
  if (!ReopenHidInterface()) return 0;
  return bridge_.Read(data, deviceAddress, reg, count) ? 1 : 0;
}

int MyUVCControl::WriteI2cData(const uint8_t* data, int count, uint8_t deviceAddress,
                               uint8_t reg) {
  if (!tarvix::link::I2cBridge::ValidTransfer(data, count)) return 0;
  std::lock_guard lock(bridge_.Lock());
  if (!ReopenHidInterface()) return 0;
  return bridge_.Write(data, count, deviceAddress, reg) ? 1 : 0;
}
