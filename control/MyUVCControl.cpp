#include "control/MyUVCControl.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "control/DeviceEnumeration.h"
#include "link/CCyDevice.h"

MyUVCControl::MyUVCControl() : media_(makeMedia()) {}

MyUVCControl::~MyUVCControl() {
  releaseGraphs(false);
  CloseDeviceHandles();
}

int MyUVCControl::OpenDeviceById(const DeviceIdentifier& id) {
  const char* const instanceId = id.text.c_str();
  const int32_t vid = id.vendorId, pid = id.productId;
  if (!IsAcceptedDevice(vid, pid)) return 0;

  vendorId = vid;
  productId = pid;
  deviceInstanceId = instanceId;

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
  if (hooks_.withMedia) startGraphs(ordinal, false);
  return 1;
}

// ---- HID transport ----

tarvix::platform::HidDevice* MyUVCControl::OpenHidInterface(int index) {
  return transport_.Open(index);
}

int MyUVCControl::ReopenHidInterface() {
  // The download worker writes the flash through the open handle; closing it under the
  // worker would cut the transfer and free what it uses.
  if (DownloadBusy()) return 0;
  CloseDeviceHandles();
  return (currentCapability & kHidCapability) != 0 && OpenHidInterface(0) != nullptr ? 1 : 0;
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
  if (found.usbPort.empty()) found.usbPort = usbDevicePort;
  BindHidInterface(vid, found);
  return 1;
}

void MyUVCControl::BindHidInterface(int vid, const tarvix::link::HidInterface& hid) {
  transport_.SetPaths({hid.path});
  vendorId = vid;
  productId = hid.productId;
  currentCapability = kHidCapability | hid.productId;
  hidProductName = hid.product;
  usbPort = hid.usbPort;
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

// ---- firmware download ----

namespace {
constexpr uint8_t kBootLoaderProbeRequest = 0xA0;
}  // namespace

int MyUVCControl::StartFirmwareDownload() {
  // The claim swaps the HID handle under the user-interface thread's feet: a bridge transfer
  // there must see either the old handle or the new one, never a closed one. Under the same
  // lock, two claims cannot both succeed.
  std::lock_guard bridge(bridge_.Lock());
  if (DownloadBusy()) return 0;
  CloseDeviceHandles();
  if ((currentCapability & kHidCapability) != 0 && OpenHidInterface(0) != nullptr) {
    downloadBusy_.store(1);
    return 1;
  }
  // Without its HID interface the device may still be there, running its USB boot loader.
  cyDevice = new CCyDevice(nullptr, kCyDriverGuid, true);
  uint8_t probe = 0;
  if (cyDevice->Open(0) &&
      VendorRequestToAddress(cyDevice, &probe, kBootLoaderProbeRequest, 0, 1, true))
    controlEndPoint = cyDevice->controlEndPoint;
  // The flash protocol needs the HID interface; the boot loader only shows that the device
  // is there. A claim here would leave the user waiting for an update that never comes.
  if (controlEndPoint)
    log_message(
        "StartFirmwareDownload : the device answers only in its USB boot loader ; "
        "firmware cannot be written over this path.");
  return 0;
}
