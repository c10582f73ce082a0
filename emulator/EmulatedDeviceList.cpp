// The machine's device list and USB hot-plug as the emulator shows them: every plugged
// emulated device that is on the bus, between a root hub and a sound card that are not
// cameras, and arrival and removal events derived from the emulator's generation.

#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>

#include "emulator/Emulator.h"
#include "emulator/Seams.h"
#include "platform/usb/DeviceList.h"
#include "platform/usb/HotplugMonitor.h"

namespace tarvix::emu {
namespace {

using platform::DeviceListEntry;
using platform::HotplugEvent;

// The emulator's folder may be changed by another process at any time; polling at 4 Hz sees
// that well within a second at no measurable cost.
constexpr long kPollIntervalNs = 250'000'000;

std::string instanceId(const DeviceSnapshot& d) {
  char head[32];
  std::snprintf(head, sizeof head, "USB\\VID_%04X&PID_%04X\\", d.identity.vendorId,
                d.identity.productId);
  return head + (d.identity.usbSerial.empty() ? d.portPath : d.identity.usbSerial);
}

// Not cameras, so discovery must pass them over; the sound card even carries a supported
// vendor and product pair.
const DeviceListEntry kRootHub{"USB", "Universal Serial Bus controllers",
                               "USB\\VID_1D6B&PID_0002\\0000:00:14.0", "usb1"};
const DeviceListEntry kSoundCard{"MEDIA", "Sound, video and game controllers",
                                 "USB\\VID_1D6A&PID_0230\\2-1", "2-1"};

class EmulatedDeviceList final : public platform::DeviceListSource {
 public:
  explicit EmulatedDeviceList(Emulator& emulator) : emulator_(emulator) {}

  bool listDevices(std::vector<DeviceListEntry>& out) override {
    out.push_back(kRootHub);
    for (const DeviceSnapshot& d : emulator_.snapshot()) {
      DeviceListEntry entry;
      if (d.bootLoader) {
        // The boot loader has no video function: it is bound to the USB driver only.
        entry.className = "USB";
        entry.classDescription = "Universal Serial Bus devices";
      } else {
        entry.className = "Camera";
        entry.classDescription = "Cameras";
      }
      entry.instanceId = instanceId(d);
      entry.portPath = d.portPath;
      out.push_back(std::move(entry));
    }
    out.push_back(kSoundCard);
    return true;
  }

 private:
  Emulator& emulator_;
};

class EmulatedHotplugSource final : public platform::HotplugSource {
 public:
  explicit EmulatedHotplugSource(Emulator& emulator) : emulator_(emulator) {
    timer_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer_ >= 0) {
      itimerspec period{};
      period.it_interval.tv_nsec = kPollIntervalNs;
      period.it_value.tv_nsec = kPollIntervalNs;
      ::timerfd_settime(timer_, 0, &period, nullptr);
    }
    generation_ = emulator_.generation();
    present_ = presentDevices();
  }
  ~EmulatedHotplugSource() override {
    if (timer_ >= 0) ::close(timer_);
  }
  EmulatedHotplugSource(const EmulatedHotplugSource&) = delete;
  EmulatedHotplugSource& operator=(const EmulatedHotplugSource&) = delete;

  int fd() const override { return timer_; }

  void readEvents(std::vector<HotplugEvent>& out) override {
    uint64_t expirations = 0;
    while (::read(timer_, &expirations, sizeof expirations) < 0 && errno == EINTR) {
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
  int timer_ = -1;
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
