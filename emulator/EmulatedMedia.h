#pragma once
// The emulated devices' capture functions as the media layer sees them: a video input device
// named by the device's product string, its audio as "<product>, Analog WaveIn (#NN)" among
// the kernel-streaming capture filters (or its own audio capture name when the identity sets
// one), and as "<product> Analog Stereo" among the audio input devices. Names are read from
// the device on every search, so a changed product string is found under the new name.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/DeviceTypes.h"
#include "platform/media/DeviceCategories.h"

namespace tarvix::emu {

struct EmulatedCaptureDevice {
  int number = 0;
  std::string product;
  std::string audioCaptureName;  // empty: follows from the product
  SignalState signal;
};

// A device source over whatever `devices` answers at the time of each search (UI thread).
std::shared_ptr<media::DeviceSource> makeEmulatedMediaSource(
    std::function<std::vector<EmulatedCaptureDevice>()> devices);

// The processing-amplifier value emulated device `number` holds; false when never set.
// Settings outlive the graphs, as a device's do.
bool emulatedProcAmpValue(int number, int property, long& value);
void rememberEmulatedProcAmp(int number, int property, long value);
void forgetEmulatedProcAmp();

}  // namespace tarvix::emu
