// The capture graphs a connection creates are this layer's device graphs.

#include "control/CaptureGraphs.h"
#include "preview/CAnalogDeviceAudioGraph.h"
#include "preview/CAnalogDeviceVideoGraph.h"

std::unique_ptr<VideoCaptureGraph> CreateVideoCaptureGraph() {
  return std::make_unique<CAnalogDeviceVideoGraph>();
}

std::unique_ptr<AudioCaptureGraph> CreateAudioCaptureGraph() {
  return std::make_unique<CAnalogDeviceAudioGraph>();
}
