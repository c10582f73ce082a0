/*
 * Each HID call on an open handle goes straight to the shared emulated device, passing along the
 * epoch captured when the handle was created. The product and manufacturer strings share the
 * device's one getString call, told apart by its flag.
 */
#include "emulator/EmulatedHidDevice.h"

#include "emulator/EmulatedDevice.h"

namespace tarvix::emu {

EmulatedHidDevice::EmulatedHidDevice(std::shared_ptr<EmulatedDevice> device, uint64_t epoch)
    : device_(std::move(device)), epoch_(epoch) {}

int EmulatedHidDevice::sendOutputReport(const uint8_t* data, size_t length) {
  return device_->sendOutputReport(epoch_, data, length);
}

int EmulatedHidDevice::getInputReport(uint8_t* data, size_t length) {
  return device_->getInputReport(epoch_, data, length);
}

int EmulatedHidDevice::sendFeatureReport(const uint8_t* data, size_t length) {
  return device_->sendFeatureReport(epoch_, data, length);
}

int EmulatedHidDevice::getProductString(wchar_t* text, size_t maxChars) {
  return device_->getString(epoch_, true, text, maxChars);
}

int EmulatedHidDevice::getManufacturerString(wchar_t* text, size_t maxChars) {
  return device_->getString(epoch_, false, text, maxChars);
}

// The text depends on whether the device is on the bus at the moment of asking, not on which call
// failed.
std::string EmulatedHidDevice::lastError() const {
  // As hidraw reports it: a device gone from the bus, or a control transfer it stalled.
  return device_->onBus() ? "Broken pipe" : "No such device";
}

}  // namespace tarvix::emu
