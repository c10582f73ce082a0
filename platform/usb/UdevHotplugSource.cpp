/*
 * Follows USB device arrivals and removals through a udev netlink monitor filtered to whole USB
 * devices, and turns each queued add or remove uevent into a HotplugEvent. The constructor builds
 * the context and monitor once, fd() hands the monitor's socket to the caller's poll loop, and
 * readEvents() drains it when it is readable. If any setup step fails, monitor_ stays null, fd()
 * returns -1 and readEvents() adds nothing.
 */
#include "platform/usb/UdevHotplugSource.h"

#include <cstring>
#include <string_view>

#include <libudev.h>

#include "common/log.h"
#include "common/text.h"

namespace tarvix::platform {

bool parseUsbProductProperty(const char* value, int32_t& vendorId, int32_t& productId) {
  if (!value) return false;
  // PRODUCT is "%x/%x/%x": vendor, product, bcdDevice, without leading zeros.
  std::string_view rest(value);
  // Two rounds, vendor then product, and each must be followed by a slash: "2e4c/151/100" yields
  // 0x2E4C and 0x151, while "2e4c/151" fails in the second round.
  uint64_t ids[2];
  for (uint64_t& id : ids) {
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    const auto v = parseHex(rest.substr(0, slash), {.prefix = true});
    // A value above 0xFFFF cannot be a 16-bit USB ID, so the whole property is refused.
    if (!v || *v > 0xFFFF) return false;
    id = *v;
    rest.remove_prefix(slash + 1);
  }
  vendorId = static_cast<int32_t>(ids[0]);
  productId = static_cast<int32_t>(ids[1]);
  return true;
}

UdevHotplugSource::UdevHotplugSource() {
  udev_ = udev_new();
  if (udev_) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ &&
      (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device") < 0 ||
       udev_monitor_enable_receiving(monitor_) < 0)) {
    udev_monitor_unref(monitor_);
    monitor_ = nullptr;
  }
  if (!monitor_) log_message("UdevHotplugSource: no udev monitor, USB hot-plug is not followed");
}

UdevHotplugSource::~UdevHotplugSource() {
  if (monitor_) udev_monitor_unref(monitor_);
  if (udev_) udev_unref(udev_);
}

int UdevHotplugSource::fd() const { return monitor_ ? udev_monitor_get_fd(monitor_) : -1; }

void UdevHotplugSource::readEvents(std::vector<HotplugEvent>& out) {
  if (!monitor_) return;
  // The monitor's socket is non-blocking: this drains what is queued and returns.
  while (udev_device* device = udev_monitor_receive_device(monitor_)) {
    const char* action = udev_device_get_action(device);
    const char* sysname = udev_device_get_sysname(device);
    if (action && sysname) {
      std::string_view a(action);
      if (a == "add" || a == "remove") {
        HotplugEvent event;
        event.kind = a == "add" ? HotplugEvent::Kind::Arrival : HotplugEvent::Kind::Removal;
        // The sysname of a usb_device is its port path, such as 1-2.3.
        event.deviceId = sysname;
        // Sysfs attributes are gone by the time a removal arrives; the uevent still has this.
        parseUsbProductProperty(udev_device_get_property_value(device, "PRODUCT"),
                                event.vendorId, event.productId);
        out.push_back(std::move(event));
      }
    }
    udev_device_unref(device);
  }
}

}  // namespace tarvix::platform
