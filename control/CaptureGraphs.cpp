/*
 * Holds the factories that create a connection's video and audio capture graphs. The preview layer
 * installs them once through SetCaptureGraphFactories, and each Create call then asks the
 * installed factory for a new graph. Until a factory is installed, or after null is installed, the
 * Create calls return do-nothing graphs. Those graphs return 0, the failure result, from every int
 * method, report no error and leave every output untouched.
 */
#include "control/CaptureGraphs.h"

#include <atomic>

namespace {

// Every int method returns 0 (failure), so a connection opened without a preview layer cannot
// start video.
class NoVideoGraph final : public VideoCaptureGraph {
 public:
  void SetUsbPort(const std::string&) override {}
  int Create(wchar_t*, int, PreviewWindow, SampleCallback, void*) override { return 0; }
  int GetFormat(uint32_t*, int*, int*, int*, double*) override { return 0; }
  int SetFormat(uint32_t, int, int, int, PreviewWindow, double) override { return 0; }
  int GetCapabilityFormat(uint32_t*, int*, int*, int*, double*, uint32_t*) override { return 0; }
  int RefreshDisplayWindow() override { return 0; }
  void SetVideoProcAmpProperty(int, long) override {}
  bool CaptureFormatUnsupported() const override { return false; }
  std::string StreamError() const override { return {}; }
  int Run() override { return 0; }
  int Stop() override { return 0; }
  void Close(bool) override {}
};

class NoAudioGraph final : public AudioCaptureGraph {
 public:
  void SetUsbPort(const std::string&) override {}
  int Create(wchar_t*, int, PreviewWindow, SampleCallback, void*) override { return 0; }
  int GetFormat(int*, int*, int*) override { return 0; }
  int SetFormat(int, int, int) override { return 0; }
  std::string StreamError() const override { return {}; }
  int Run() override { return 0; }
  int Stop() override { return 0; }
  void Close(bool) override {}
};

// Function pointers in atomics, so factories installed on one thread are seen by creations on any
// other.
std::atomic<VideoCaptureGraphFactory> gVideoFactory{nullptr};
std::atomic<AudioCaptureGraphFactory> gAudioFactory{nullptr};

}  // namespace

// Passing null for either factory returns that kind to the do-nothing graph.
void SetCaptureGraphFactories(VideoCaptureGraphFactory video, AudioCaptureGraphFactory audio) {
  gVideoFactory = video;
  gAudioFactory = audio;
}

std::unique_ptr<VideoCaptureGraph> CreateVideoCaptureGraph() {
  const VideoCaptureGraphFactory make = gVideoFactory.load();
  if (make) return make();
  return std::make_unique<NoVideoGraph>();
}

std::unique_ptr<AudioCaptureGraph> CreateAudioCaptureGraph() {
  const AudioCaptureGraphFactory make = gAudioFactory.load();
  if (make) return make();
  return std::make_unique<NoAudioGraph>();
}
