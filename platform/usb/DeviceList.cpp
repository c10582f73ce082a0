/*
 * Picks the device-list source: the installed one when set, else one UdevDeviceList made on first
 * use.
 */
#include "platform/usb/DeviceList.h"

#include <atomic>

#include "platform/usb/UdevDeviceList.h"

namespace tarvix::platform {
namespace {
std::atomic<DeviceListSource*> installed{nullptr};
}

DeviceListSource& realDeviceListSource() {
  static UdevDeviceList source;
  return source;
}

DeviceListSource& deviceListSource() {
  // Acquire pairs with the release store below, so a reader sees the installed object fully built.
  DeviceListSource* s = installed.load(std::memory_order_acquire);
  return s ? *s : realDeviceListSource();
}

void setDeviceListSource(DeviceListSource* source) {
  installed.store(source, std::memory_order_release);
}

}  // namespace tarvix::platform
