/*
 * Registers factory functions so that each new connection's video graph is a
 * CAnalogDeviceVideoGraph and its audio graph a CAnalogDeviceAudioGraph.
 */
#include "preview/CaptureGraphFactory.h"

#include "control/CaptureGraphs.h"
#include "preview/CAnalogDeviceAudioGraph.h"
#include "preview/CAnalogDeviceVideoGraph.h"

namespace tarvix::preview {
namespace {

std::unique_ptr<VideoCaptureGraph> makeVideoGraph() { return std::make_unique<CAnalogDeviceVideoGraph>(); }
std::unique_ptr<AudioCaptureGraph> makeAudioGraph() { return std::make_unique<CAnalogDeviceAudioGraph>(); }

}  // namespace

void InstallCaptureGraphs() { SetCaptureGraphFactories(&makeVideoGraph, &makeAudioGraph); }

}  // namespace tarvix::preview
