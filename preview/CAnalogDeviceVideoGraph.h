#pragma once
// The video preview graph: shows a capture device's video in the preview owner window and,
// when given a callback, hands every frame to it.
//
// Chains (direct pin connections):
//   callback and window:  capture -> grabber -> decompressor -> colour converter -> renderer
//   window only:          capture -> decompressor -> colour converter -> renderer
//   callback only:        capture -> grabber
// The decompressor decodes compressed capture formats (MJPEG) and passes raw ones on; the
// colour converter converts and scales in one pass to the largest size of the picture's shape
// that fits the window (the renderer centres it between black bars).
// The renderer draws into the owner's X11 window; where the owner has only a FrameSurface,
// the fall-back renderer paints into it.
//
// One thread at a time (see CaptureGraphs.h). Close stops the graph before it lets go of the
// callback, so no callback runs once Close has returned. The owner window must outlive the
// graph's Close.

#include <cstdint>

#include "common/types.h"
#include "control/CaptureGraphs.h"
#include "platform/media/ProcAmp.h"
#include "platform/media/SampleGrabber.h"
#include "platform/media/StreamConfig.h"
#include "platform/media/VideoWindow.h"
#include "preview/CGraph.h"
#include "preview/CSampleGrabber.h"

class CAnalogDeviceVideoGraph : public CGraph, public VideoCaptureGraph {
 public:
  CAnalogDeviceVideoGraph() = default;
  ~CAnalogDeviceVideoGraph() override;

  // deviceName: in and out, room for 256 wide characters; holds "QX4100 USB" afterwards when
  // the device was not found under its own name. A failed Create leaves what was built; the
  // caller closes the graph.
  int Create(wchar_t* deviceName, int index, PreviewWindow owner, SampleCallback callback,
             void* context) override;
  // Frame rate cut (not rounded) to three decimals. Any output may be null.
  int GetFormat(uint32_t* fourcc, int* width, int* height, int* bits, double* frameRate) override;
  // Rebuilds the chain for the format; used on a stopped graph (restarts it if it ran).
  int SetFormat(uint32_t fourcc, int width, int height, int bits, PreviewWindow owner,
                double frameRate) override;
  // The first capability with the extended header; interlaceFlags non-zero = interlaced.
  int GetCapabilityFormat(uint32_t* fourcc, int* width, int* height, int* bits,
                          double* frameRate, uint32_t* interlaceFlags) override;
  // Fits the video to the owner's current client area.
  int RefreshDisplayWindow() override;
  // property: 0 brightness, 1 contrast, 2 hue, 3 saturation; the device's own scale.
  void SetVideoProcAmpProperty(int property, long value) override;
  void Close(bool writeLog) override;
  void SetUsbPort(const std::string& usbPort) override { CGraph::SetUsbPort(usbPort); }
  void SetAvSync(std::shared_ptr<tarvix::media::AvSync> sync) override { sync_ = std::move(sync); }
  int Run() override { return CGraph::Run(); }
  int Stop() override { return CGraph::Stop(); }

  uint32_t CapabilityInterlaceFlags() const { return capabilityInterlaceFlags_; }
  // True when the last SetFormat with a window found no decoder for the capture format: the
  // preview cannot show it (the status panel says so).
  bool CaptureFormatUnsupported() const override { return formatUnsupported_; }
  std::string StreamError() const override { return GraphError(); }

 private:
  void SetFormat2(uint32_t fourcc, int width, int height, int bits, double frameRate);

  FilterRef captureFilter_;
  FilterRef grabberFilter_;
  tarvix::media::SampleGrabber* sampleGrabber_ = nullptr;
  FilterRef aviDecompressor_;
  FilterRef colourConverter_;
  FilterRef renderer_;
  std::shared_ptr<tarvix::media::AvSync> sync_;
  tarvix::media::VideoWindow* videoWindow_ = nullptr;
  tarvix::media::StreamConfig* streamConfig_ = nullptr;
  tarvix::media::ProcAmp* procAmp_ = nullptr;
  CSampleGrabber grabber_;
  uint32_t fourcc_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t bits_ = 0;
  double frameRate_ = 0;
  uint32_t capabilityInterlaceFlags_ = 0;
  bool formatUnsupported_ = false;
};
