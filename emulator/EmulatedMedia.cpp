#include "emulator/EmulatedMedia.h"

#include <map>
#include <mutex>

#include "common/text.h"
#include "emulator/EmulatedAudioSource.h"
#include "emulator/EmulatedVideoSource.h"
#include "emulator/Emulator.h"
#include "emulator/Seams.h"
#include "platform/media/SystemDeviceSource.h"

namespace tarvix::emu {
namespace {

std::mutex procAmpLock;
std::map<std::pair<int, int>, long> procAmpSettings;

std::string devicePath(int number) { return "emulator:dev" + std::to_string(number); }

class EmulatedMediaSource : public media::DeviceSource {
 public:
  explicit EmulatedMediaSource(std::function<std::vector<EmulatedCaptureDevice>()> devices)
      : devices_(std::move(devices)) {}

  std::vector<media::DeviceEntry> list(media::DeviceCategory category) override {
    std::vector<media::DeviceEntry> entries;
    std::map<std::string, int> ordinals;
    for (const EmulatedCaptureDevice& d : devices_()) {
      media::DeviceEntry e;
      e.devicePath = devicePath(d.number);
      e.usbDevice = true;
      switch (category) {
        case media::DeviceCategory::VideoInputDevice: {
          e.friendlyName = fromUtf8(d.product);
          const int number = d.number;
          const SignalState signal = d.signal;
          e.bind = [number, signal]() -> media::FilterRef {
            return EmulatedVideoSource::create(number, signal);
          };
          break;
        }
        case media::DeviceCategory::KsCapture:
          e.friendlyName = d.audioCaptureName.empty()
                               ? media::analogWaveInName(fromUtf8(d.product), ordinals[d.product]++)
                               : fromUtf8(d.audioCaptureName);
          e.bind = [live = d.signal.present]() -> media::FilterRef {
            return EmulatedAudioSource::create(live);
          };
          break;
        case media::DeviceCategory::AudioInputDevice:
          e.friendlyName = fromUtf8(d.audioCaptureName.empty() ? d.product + " Analog Stereo"
                                                               : d.audioCaptureName);
          e.bind = [live = d.signal.present]() -> media::FilterRef {
            return EmulatedAudioSource::create(live);
          };
          break;
        case media::DeviceCategory::LegacyFilters:
          return entries;
      }
      entries.push_back(std::move(e));
    }
    return entries;
  }

 private:
  std::function<std::vector<EmulatedCaptureDevice>()> devices_;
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

void installEmulatedMedia(Emulator* emulator) {
  if (!emulator) {
    media::installDeviceSource(nullptr);
    return;
  }
  media::installDeviceSource(makeEmulatedMediaSource([emulator] {
    std::vector<EmulatedCaptureDevice> devices;
    for (const DeviceSnapshot& s : emulator->snapshot()) {
      // A device in its boot loader has no capture functions.
      if (s.bootLoader) continue;
      EmulatedCaptureDevice d;
      d.number = s.number;
      d.product = s.identity.product;
      d.audioCaptureName = s.identity.audioCaptureName;
      if (auto device = emulator->device(s.number)) d.signal = device->signal();
      devices.push_back(std::move(d));
    }
    return devices;
  }));
}

}  // namespace tarvix::emu
