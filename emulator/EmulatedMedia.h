#pragma once
// The emulated devices' capture functions as the media layer sees them, named and numbered as
// the kernel and a sound server present a USB card:
// - a video input device named by the card name, which is the product string cut to 31 bytes;
// - its audio as "<card name>, Analog WaveIn (#NN)" among the kernel-streaming capture
//   filters (or its own audio capture name when the identity sets one), and as the sound
//   server's "<product> Analog Stereo" among the audio input devices;
// - every function carries the USB port of its device; devices are listed in the order their
//   nodes were numbered, which is plug order (the lowest free number at arrival), not port order.
// Names are read from the device on every search, so a changed product string is found under
// the new name.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/DeviceTypes.h"
#include "platform/media/DeviceCategories.h"

namespace tarvix::emu {

struct EmulatedCaptureDevice {
  int number = 0;
  std::string usbPort;
  std::string product;
  std::string audioCaptureName;  // empty: follows from the product
  SignalState signal;
  bool mjpeg = false;  // a model that delivers its large modes as MJPEG
  bool uhd = false;    // the 4K model: 3840x2160p30 as NV12 or YUY2
  int audioClockPpm = 0;
};

// The name the kernel gives a USB card: its product string, cut to the 31 bytes that the V4L2
// and ALSA name fields hold.
std::string kernelCardName(const std::string& product);

// A device source over whatever `devices` answers at the time of each search (on the thread
// building a graph), listed in the order given.
std::shared_ptr<media::DeviceSource> makeEmulatedMediaSource(
    std::function<std::vector<EmulatedCaptureDevice>()> devices);

// The processing-amplifier value emulated device `number` holds; false when never set.
// Settings outlive the graphs, as a device's do.
bool emulatedProcAmpValue(int number, int property, long& value);
void rememberEmulatedProcAmp(int number, int property, long value);
void forgetEmulatedProcAmp();

// While held, opening emulated device `number`'s video capture function waits, as the open of
// a card whose driver hangs does; releasing lets every waiting and later open go. For tests of
// what must not wait on a graph. A hold lets go by itself after kVideoOpenHoldLimit, so that
// code that does wait on it fails its test instead of hanging it.
inline constexpr auto kVideoOpenHoldLimit = std::chrono::seconds(30);
void holdEmulatedVideoOpen(int number);
void releaseEmulatedVideoOpen(int number);
// Opens of device `number`'s video waiting at the hold now.
int waitingEmulatedVideoOpens(int number);

}  // namespace tarvix::emu
