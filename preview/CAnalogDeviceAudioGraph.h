#pragma once
// The audio capture graph: plays a capture device's audio on the default sound output and
// hands every buffer to a callback (the level meter).
//
// Finding the device's audio is most of the work. From the video device name the graph builds
// "<name>, Analog WaveIn (#NN)", NN = index + 1, and looks for exactly that kernel-streaming
// capture filter; failing that, it tries a fixed table of known device audio names. A name
// "Common Analog Audio Capture (X)" instead takes the index-th audio input device whose name
// contains X.
//
// Chain, only with a preview window: capture -> grabber -> renderer. One thread at a time
// (see CaptureGraphs.h); Close stops the graph before it lets go of the callback.

#include <cstdint>

#include "common/types.h"
#include "control/CaptureGraphs.h"
#include "platform/media/SampleGrabber.h"
#include "platform/media/StreamConfig.h"
#include "preview/CGraph.h"
#include "preview/CSampleGrabber.h"

class CAnalogDeviceAudioGraph : public CGraph, public AudioCaptureGraph {
 public:
  CAnalogDeviceAudioGraph() = default;
  ~CAnalogDeviceAudioGraph() override;

  // deviceName: in and out, room for 256 wide characters; a ", Analog WaveIn" tail is cut
  // off in place. owner only switches playback on; none: nothing is connected.
  int Create(wchar_t* deviceName, int index, PreviewWindow owner, SampleCallback callback,
             void* context) override;
  int GetFormat(int* channels, int* bitsPerSample, int* samplesPerSecond) override;
  // Stops the graph, sets the format, reconnects, and restarts it if it ran.
  int SetFormat(int channels, int bitsPerSample, int samplesPerSecond) override;
  std::string StreamError() const override { return GraphError(); }
  void Close(bool writeLog) override;
  void SetUsbPort(const std::string& usbPort) override { CGraph::SetUsbPort(usbPort); }
  void SetAvSync(std::shared_ptr<tarvix::media::AvSync> sync) override { sync_ = std::move(sync); }
  int Run() override { return CGraph::Run(); }
  int Stop() override { return CGraph::Stop(); }

  // 1 when the capture filter was found by the common-analog rule.
  int CommonNameFlag() const { return commonNameFlag_; }

 private:
  FilterRef captureFilter_;
  FilterRef grabberFilter_;
  tarvix::media::SampleGrabber* sampleGrabber_ = nullptr;
  FilterRef renderer_;
  std::shared_ptr<tarvix::media::AvSync> sync_;
  tarvix::media::StreamConfig* streamConfig_ = nullptr;
  CSampleGrabber grabber_;
  int32_t rememberedIndex_ = 0;
  int32_t commonNameFlag_ = 0;
};
