/*
 * Presents the emulator's capture devices to the media layer and keeps the process-wide state that
 * emulated sources share. Each search calls the installed device function once: it snapshots the
 * emulator, skips boot-loader devices and orders the rest through a NodeNumbers that lives as long
 * as that installation. The listing then makes one entry per device, whose bind callback creates
 * the video or audio source from values captured at listing time. Processing-amplifier settings
 * sit in a map keyed by device and property, and the video-open hold is a set of device numbers
 * with a condition variable that wakes waiting binds.
 */
#include "emulator/EmulatedMedia.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "common/text.h"
#include "emulator/EmulatedAudioSource.h"
#include "emulator/EmulatedVideoSource.h"
#include "emulator/Emulator.h"
#include "emulator/Seams.h"
#include "platform/media/SystemDeviceSource.h"

namespace tarvix::emu {
namespace {

// Keyed by (device number, property). Entries stay until forgetEmulatedProcAmp clears them all, so
// a value set through one source is read back by any later source for the same device.
std::mutex procAmpLock;
std::map<std::pair<int, int>, long> procAmpSettings;

std::mutex holdLock;
std::condition_variable holdChanged;
// The held device numbers, and for each device how many binds are inside the wait right now; both
// are guarded by holdLock.
std::set<int> heldVideoOpens;
std::map<int, int> waitingVideoOpens;

// Returns at once when the device is not held. Otherwise the waiter is counted only while it
// waits, the predicate rechecks the set on every wakeup, and the wait also ends at
// kVideoOpenHoldLimit with the hold still in place.
void waitWhileVideoOpenHeld(int number) {
  std::unique_lock lock(holdLock);
  if (!heldVideoOpens.count(number)) return;
  ++waitingVideoOpens[number];
  holdChanged.wait_for(lock, kVideoOpenHoldLimit, [number] { return !heldVideoOpens.count(number); });
  --waitingVideoOpens[number];
}

std::string devicePath(int number) { return "emulator:dev" + std::to_string(number); }

constexpr size_t kCardNameBytes = 31;

class EmulatedMediaSource : public media::DeviceSource {
 public:
  explicit EmulatedMediaSource(std::function<std::vector<EmulatedCaptureDevice>()> devices)
      : devices_(std::move(devices)) {}

  std::vector<media::DeviceEntry> list(media::DeviceCategory category) override {
    std::vector<media::DeviceEntry> entries;
    // Counts entries per card name within this one call, so two devices both named "X" with no
    // audio capture name get ordinals 0 and 1.
    std::map<std::string, int> ordinals;
    for (const EmulatedCaptureDevice& d : devices_()) {
      media::DeviceEntry e;
      e.devicePath = devicePath(d.number);
      e.usbDevice = true;
      e.usbPort = d.usbPort;
      const std::string card = kernelCardName(d.product);
      const int number = d.number;
      switch (category) {
        case media::DeviceCategory::VideoInputDevice: {
          e.friendlyName = fromUtf8(card);
          const SignalState signal = d.signal;
          const bool mjpeg = d.mjpeg, uhd = d.uhd;
          // The bind copies the signal and model flags as they were at listing, so a source bound
          // later is built for that state, not the device's current one.
          e.bind = [number, signal, mjpeg, uhd]() -> media::FilterRef {
            waitWhileVideoOpenHeld(number);
            return EmulatedVideoSource::create(number, signal, mjpeg, uhd);
          };
          break;
        }
        case media::DeviceCategory::KsCapture:
          e.friendlyName = d.audioCaptureName.empty()
                               ? media::analogWaveInName(fromUtf8(card), ordinals[card]++)
                               : fromUtf8(d.audioCaptureName);
          e.bind = [number, live = d.signal.present, ppm = d.audioClockPpm]() -> media::FilterRef {
            return EmulatedAudioSource::create(number, live, ppm);
          };
          break;
        case media::DeviceCategory::AudioInputDevice:
          e.friendlyName = fromUtf8(d.audioCaptureName.empty() ? d.product + " Analog Stereo"
                                                               : d.audioCaptureName);
          e.bind = [number, live = d.signal.present, ppm = d.audioClockPpm]() -> media::FilterRef {
            return EmulatedAudioSource::create(number, live, ppm);
          };
          break;
        case media::DeviceCategory::LegacyFilters:
          // entries is still empty here, so this category always lists nothing.
          return entries;
      }
      entries.push_back(std::move(e));
    }
    return entries;
  }

 private:
  std::function<std::vector<EmulatedCaptureDevice>()> devices_;
};

// The node numbers the kernel would have given each device's functions: the lowest number
// free when the device (re)appeared on the bus. A device that left and came back (unplug,
// reset) between two looks is numbered afresh, as it is on a real machine.
class NodeNumbers {
 public:
  struct Present {
    int number;
    uint64_t changes;  // the device's change count: moves when it left the bus and came back
    uint64_t arrival;  // when it was plugged in, as far as known (0: not known)
  };
  // Returns the device numbers in node order.
  std::vector<int> order(std::vector<Present> present) {
    // A device keeps its slot only if it is still present with the same change count; a departed
    // or reset device loses it, which frees its number.
    std::lock_guard lock(lock_);
    std::map<int, Node> kept;
    for (const Present& p : present) {
      auto it = nodes_.find(p.number);
      if (it != nodes_.end() && it->second.changes == p.changes) kept[p.number] = it->second;
    }
    // Devices that arrived since the last look take the free numbers in the order they came.
    std::stable_sort(present.begin(), present.end(),
                     [](const Present& a, const Present& b) { return a.arrival < b.arrival; });
    // An arrival of 0 (unknown) sorts before every known arrival, and equal arrivals keep their
    // snapshot order.
    for (const Present& p : present) {
      if (kept.count(p.number)) continue;
      int free = 0;
      // Takes the lowest slot that no kept node uses: with slots 0 and 2 taken, the first newcomer
      // gets 1 and the next gets 3.
      while (std::any_of(kept.begin(), kept.end(), [free](const auto& k) { return k.second.slot == free; }))
        ++free;
      kept[p.number] = Node{free, p.changes};
    }
    nodes_ = std::move(kept);
    // The result holds exactly the present devices, ordered by slot rather than by device number.
    std::vector<std::pair<int, int>> bySlot;
    for (const auto& [number, node] : nodes_) bySlot.emplace_back(node.slot, number);
    std::sort(bySlot.begin(), bySlot.end());
    std::vector<int> out;
    for (const auto& [slot, number] : bySlot) out.push_back(number);
    return out;
  }

 private:
  struct Node {
    int slot = 0;
    uint64_t changes = 0;
  };
  std::mutex lock_;
  std::map<int, Node> nodes_;
};

}  // namespace

std::shared_ptr<media::DeviceSource> makeEmulatedMediaSource(
    std::function<std::vector<EmulatedCaptureDevice>()> devices) {
  return std::make_shared<EmulatedMediaSource>(std::move(devices));
}

bool emulatedProcAmpValue(int number, int property, long& value) {
  std::lock_guard lock(procAmpLock);
  auto it = procAmpSettings.find({number, property});
  if (it == procAmpSettings.end()) return false;
  value = it->second;
  return true;
}

void rememberEmulatedProcAmp(int number, int property, long value) {
  std::lock_guard lock(procAmpLock);
  procAmpSettings[{number, property}] = value;
}

void forgetEmulatedProcAmp() {
  std::lock_guard lock(procAmpLock);
  procAmpSettings.clear();
}

// A set, so holding twice needs only one release.
void holdEmulatedVideoOpen(int number) {
  std::lock_guard lock(holdLock);
  heldVideoOpens.insert(number);
}

void releaseEmulatedVideoOpen(int number) {
  {
    std::lock_guard lock(holdLock);
    heldVideoOpens.erase(number);
  }
  // Notified after the lock is dropped; every waiter rechecks the set itself.
  holdChanged.notify_all();
}

int waitingEmulatedVideoOpens(int number) {
  std::lock_guard lock(holdLock);
  auto it = waitingVideoOpens.find(number);
  return it == waitingVideoOpens.end() ? 0 : it->second;
}

// A 40-byte product keeps its first 31 bytes; a shorter one is returned whole.
std::string kernelCardName(const std::string& product) {
  return product.substr(0, std::min(product.size(), kCardNameBytes));
}

void installEmulatedMedia(Emulator* emulator) {
  if (!emulator) {
    media::installDeviceSource(nullptr);
    return;
  }
  // Shared by every search of this installation, so numbering persists between searches;
  // installing again starts with no numbers.
  auto numbers = std::make_shared<NodeNumbers>();
  media::installDeviceSource(makeEmulatedMediaSource([emulator, numbers] {
    std::map<int, EmulatedCaptureDevice> byNumber;
    std::vector<NodeNumbers::Present> present;
    for (const DeviceSnapshot& s : emulator->snapshot()) {
      // A device in its boot loader has no capture functions.
      if (s.bootLoader) continue;
      auto device = emulator->device(s.number);
      if (!device) continue;  // removed since the snapshot
      EmulatedCaptureDevice d;
      d.number = s.number;
      d.usbPort = s.portPath;
      d.product = s.identity.product;
      d.audioCaptureName = s.identity.audioCaptureName;
      d.audioClockPpm = s.identity.audioClockPpm;
      // The signal and names are read at each search, so a listing reflects the device as it is
      // now.
      d.signal = device->signal();
      d.mjpeg = EmulatedVideoSource::isMjpegModel(s.identity.vendorId, s.identity.productId);
      d.uhd = EmulatedVideoSource::isUhdModel(s.identity.vendorId, s.identity.productId);
      present.push_back({s.number, device->changeCount(), s.arrival});
      byNumber[s.number] = std::move(d);
    }
    std::vector<EmulatedCaptureDevice> devices;
    // order returns only numbers from present, and each of those has a byNumber entry.
    for (int number : numbers->order(present)) devices.push_back(std::move(byNumber[number]));
    return devices;
  }));
}

}  // namespace tarvix::emu
