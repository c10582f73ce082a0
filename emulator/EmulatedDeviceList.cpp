// The machine's device list and USB hot-plug as the emulator shows them: every plugged
// emulated device that is on the bus, between a root hub and a sound card that are not
// cameras, and arrival and removal events derived from the emulator's generation.

#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>

#include "common/UniqueFd.h"
#include "common/text.h"
#include "emulator/Emulator.h"
#include "emulator/Seams.h"
#include "platform/usb/DeviceList.h"
#include "platform/usb/HotplugMonitor.h"
#include "platform/usb/UdevDeviceList.h"

namespace tarvix::emu {
namespace {

using platform::DeviceListEntry;
using platform::HotplugEvent;

// The emulator's folder may be changed by another process at any time; polling at 4 Hz sees
// that well within a second at no measurable cost.
constexpr long kPollIntervalNs = 250'000'000;

// What sysfs shows of each device; the identifiers and the order follow from the same rules
// as on a real machine. Interfaces: video control and streaming, audio control and
// streaming, HID; the boot loader has only its vendor interface.
platform::UsbDeviceRecord record(const DeviceSnapshot& d) {
  platform::UsbDeviceRecord r;
  r.syspath = usbSyspath(d.portPath);
  r.portPath = d.portPath;
  r.idVendor = hexText(d.identity.vendorId, 4, true);
  r.idProduct = hexText(d.identity.productId, 4, true);
  r.serial = d.identity.usbSerial;
  r.deviceClass = d.bootLoader ? "ff" : "ef";
  r.interfaceClasses = d.bootLoader ? std::vector<std::string>{"ff"}
                                    : std::vector<std::string>{"0e", "0e", "01", "01", "03"};
  return r;
}

// Not cameras, so discovery must pass them over; the sound card even carries a supported
// vendor and product pair.
const platform::UsbDeviceRecord kRootHub{"/sys/devices/emulator/usb1", "usb1", "1d6b", "0002",
                                         "0000:00:14.0", "09", {"09"}};
const platform::UsbDeviceRecord kSoundCard{"/sys/devices/emulator/usb2/2-1", "2-1", "1d6a",
                                           "0230", "", "00", {"01", "01"}};

class EmulatedDeviceList final : public platform::DeviceListSource {
 public:
  explicit EmulatedDeviceList(Emulator& emulator) : emulator_(emulator) {}

  bool listDevices(std::vector<DeviceListEntry>& out) override {
    std::vector<platform::UsbDeviceRecord> records{kRootHub, kSoundCard};
    for (const DeviceSnapshot& d : emulator_.snapshot()) records.push_back(record(d));
    std::vector<DeviceListEntry> entries = platform::buildDeviceList(std::move(records));
    out.insert(out.end(), entries.begin(), entries.end());
    return true;
  }

 private:
  Emulator& emulator_;
};

class EmulatedHotplugSource final : public platform::HotplugSource {
 public:
  explicit EmulatedHotplugSource(Emulator& emulator) : emulator_(emulator) {
    timer_.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (timer_) {
      itimerspec period{};
      period.it_interval.tv_nsec = kPollIntervalNs;
      period.it_value.tv_nsec = kPollIntervalNs;
      ::timerfd_settime(timer_.get(), 0, &period, nullptr);
    }
    generation_ = emulator_.generation();
    present_ = presentDevices();
  }
  EmulatedHotplugSource(const EmulatedHotplugSource&) = delete;
  EmulatedHotplugSource& operator=(const EmulatedHotplugSource&) = delete;

  int fd() const override { return timer_.get(); }

  void readEvents(std::vector<HotplugEvent>& out) override {
    uint64_t expirations = 0;
    while (::read(timer_.get(), &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
    const uint64_t generation = emulator_.generation();
    if (generation == generation_) return;
    generation_ = generation;

    std::map<int, Presence> now = presentDevices();
    // A device whose change count moved left the bus and came back (a reset, an unplug and
    // plug) even when both happened between two polls.
    for (const auto& [number, before] : present_) {
      auto it = now.find(number);
      if (it == now.end() || it->second.changeCount != before.changeCount)
        out.push_back(event(HotplugEvent::Kind::Removal, before));
    }
    for (const auto& [number, after] : now) {
      auto it = present_.find(number);
      if (it == present_.end() || it->second.changeCount != after.changeCount)
        out.push_back(event(HotplugEvent::Kind::Arrival, after));
    }
    present_ = std::move(now);
  }

 private:
  struct Presence {
    std::string portPath;
    int32_t vendorId;
    int32_t productId;
    uint64_t changeCount;
  };

  std::map<int, Presence> presentDevices() {
    std::map<int, Presence> out;
    for (const DeviceSnapshot& d : emulator_.snapshot()) {
      auto device = emulator_.device(d.number);
      if (!device) continue;  // removed since the snapshot
      out[d.number] = Presence{d.portPath, d.identity.vendorId, d.identity.productId,
                               device->changeCount()};
    }
    return out;
  }

  static HotplugEvent event(HotplugEvent::Kind kind, const Presence& p) {
    HotplugEvent e;
    e.kind = kind;
    e.deviceId = p.portPath;
    e.vendorId = p.vendorId;
    e.productId = p.productId;
    return e;
  }

  Emulator& emulator_;
  UniqueFd timer_;
  uint64_t generation_ = 0;
  std::map<int, Presence> present_;
};

std::unique_ptr<EmulatedDeviceList> installedList;

}  // namespace

void installEmulatedDeviceList(Emulator* emulator) {
  if (!emulator) {
    platform::setDeviceListSource(nullptr);
    platform::setHotplugSourceFactory({});
    installedList.reset();
    return;
  }
  auto list = std::make_unique<EmulatedDeviceList>(*emulator);
  platform::setDeviceListSource(list.get());
  installedList = std::move(list);
  platform::setHotplugSourceFactory(
      [emulator] { return std::make_unique<EmulatedHotplugSource>(*emulator); });
}

}  // namespace tarvix::emu
