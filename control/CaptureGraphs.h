#pragma once
// What a connection asks of its video and audio capture graphs. The preview layer implements
// both and installs their factories; the connection never sees more than this.
// Results: 1 success, 0 failure. One thread at a time: the connection's media work, which
// runs on its media thread when it has one. StreamError alone may be asked from any thread.

#include <cstdint>
#include <memory>
#include <string>

#include "common/types.h"

namespace tarvix::media {
class AvSync;
}

class VideoCaptureGraph {
 public:
  virtual ~VideoCaptureGraph() = default;
  // A capture device of this USB device (port path) is the one taken; empty: any.
  virtual void SetUsbPort(const std::string& usbPort) = 0;
  // Where the picture waits for the card's sound (the audio graph is given the same one);
  // before Create. A graph that draws nothing ignores it.
  virtual void SetAvSync(std::shared_ptr<tarvix::media::AvSync>) {}
  // deviceName: in and out, room for 256 wide characters (the name finally searched).
  virtual int Create(wchar_t* deviceName, int index, PreviewWindow owner, SampleCallback callback,
                     void* context) = 0;
  virtual int GetFormat(uint32_t* fourcc, int* width, int* height, int* bits,
                        double* frameRate) = 0;
  virtual int SetFormat(uint32_t fourcc, int width, int height, int bits, PreviewWindow owner,
                        double frameRate) = 0;
  virtual int GetCapabilityFormat(uint32_t* fourcc, int* width, int* height, int* bits,
                                  double* frameRate, uint32_t* interlaceFlags) = 0;
  virtual int RefreshDisplayWindow() = 0;
  // property: 0 brightness, 1 contrast, 2 hue, 3 saturation; the device's own scale.
  virtual void SetVideoProcAmpProperty(int property, long value) = 0;
  // No decoder for the capture format: the preview cannot show it.
  virtual bool CaptureFormatUnsupported() const = 0;
  // The last error the running graph reported (the device went away, a format it refused);
  // empty when none.
  virtual std::string StreamError() const = 0;
  virtual int Run() = 0;
  virtual int Stop() = 0;
  virtual void Close(bool writeLog) = 0;
};

class AudioCaptureGraph {
 public:
  virtual ~AudioCaptureGraph() = default;
  virtual void SetUsbPort(const std::string& usbPort) = 0;
  // Where the card's sound tells its picture how long to wait; before Create.
  virtual void SetAvSync(std::shared_ptr<tarvix::media::AvSync>) {}
  virtual int Create(wchar_t* deviceName, int index, PreviewWindow owner, SampleCallback callback,
                     void* context) = 0;
  virtual int GetFormat(int* channels, int* bitsPerSample, int* samplesPerSecond) = 0;
  virtual int SetFormat(int channels, int bitsPerSample, int samplesPerSecond) = 0;
  virtual std::string StreamError() const = 0;
  virtual int Run() = 0;
  virtual int Stop() = 0;
  virtual void Close(bool writeLog) = 0;
};

// The graphs a new connection gets. The preview layer installs its own (InstallCaptureGraphs);
// until then, and in a program that shows no media, they do nothing and every start fails.
using VideoCaptureGraphFactory = std::unique_ptr<VideoCaptureGraph> (*)();
using AudioCaptureGraphFactory = std::unique_ptr<AudioCaptureGraph> (*)();
void SetCaptureGraphFactories(VideoCaptureGraphFactory video, AudioCaptureGraphFactory audio);
std::unique_ptr<VideoCaptureGraph> CreateVideoCaptureGraph();
std::unique_ptr<AudioCaptureGraph> CreateAudioCaptureGraph();
