#pragma once
// An open HID handle on an emulated device: the device plus the bus epoch it was opened in.
// Created and deleted by Emulator (openPath / close). Thread-safe as the device is.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/usb/HidBackend.h"

namespace tarvix::emu {

class EmulatedDevice;

class EmulatedHidDevice final : public platform::HidDevice {
 public:
  EmulatedHidDevice(std::shared_ptr<EmulatedDevice> device, uint64_t epoch);

  int sendOutputReport(const uint8_t* data, size_t length) override;
  int getInputReport(uint8_t* data, size_t length) override;
  int sendFeatureReport(const uint8_t* data, size_t length) override;
  int getProductString(wchar_t* text, size_t maxChars) override;
  int getManufacturerString(wchar_t* text, size_t maxChars) override;
  std::string lastError() const override;

  EmulatedDevice& device() const { return *device_; }

 private:
  std::shared_ptr<EmulatedDevice> device_;
  uint64_t epoch_;
};

}  // namespace tarvix::emu
