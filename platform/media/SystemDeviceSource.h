#pragma once
// The machine's own capture devices, found with GStreamer's device monitor (V4L2 video,
// PulseAudio/ALSA audio). Naming rules: DeviceCategories.h.

#include <memory>
#include <string>

#include "platform/media/DeviceCategories.h"

namespace tarvix::media {

std::shared_ptr<DeviceSource> systemDeviceSource();

// The kernel-streaming name of a sound card's capture function: "<card>, Analog WaveIn (#NN)"
// with NN = ordinal + 1 (two digits at least).
std::wstring analogWaveInName(const std::wstring& cardName, int ordinal);

// The order devices are listed in: by path, digit runs compared as numbers, so /dev/video10
// follows /dev/video9.
bool devicePathLess(const std::string& a, const std::string& b);

}  // namespace tarvix::media
