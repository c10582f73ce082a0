#pragma once
// Hot-plug events from the udev monitor: subsystem usb, devtype usb_device, actions add and
// remove. Events arrive once udevd has processed them, so a device announced as arrived
// already has its nodes and their permissions. Without udevd (a container) the source
// starts but stays silent.

#include <vector>

#include "platform/usb/HotplugMonitor.h"

struct udev;
struct udev_monitor;

namespace tarvix::platform {

class UdevHotplugSource final : public HotplugSource {
 public:
  UdevHotplugSource();
  ~UdevHotplugSource() override;
  UdevHotplugSource(const UdevHotplugSource&) = delete;
  UdevHotplugSource& operator=(const UdevHotplugSource&) = delete;

  int fd() const override;
  void readEvents(std::vector<HotplugEvent>& out) override;

 private:
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
};

// Reads vendor and product from a uevent PRODUCT value ("2e4c/151/100"); false when it is
// not of that form. Pure.
bool parseUsbProductProperty(const char* value, int32_t& vendorId, int32_t& productId);

}  // namespace tarvix::platform
