#pragma once
// A capture device of the system as a filter: bin { device source ! caps filter }. The caps
// filter holds the format set through the stream configuration; the processing amplifier
// drives the source's colour balance (the V4L2 user controls).

#include "platform/media/MediaFilter.h"
#include "platform/media/ProcAmp.h"
#include "platform/media/StreamConfig.h"

typedef struct _GstCaps GstCaps;

namespace tarvix::media {

class DeviceCaptureFilter : public MediaFilter, public StreamConfig, public ProcAmp {
 public:
  // Takes ownership of `source`; nullptr when the bin cannot be built.
  static std::shared_ptr<DeviceCaptureFilter> create(GstElement* source, bool video);

  DeviceCaptureFilter(GstElement* bin, GstElement* source, GstElement* capsFilter, bool video);

  StreamConfig* streamConfig() override { return this; }
  ProcAmp* procAmp() override { return video_ ? this : nullptr; }

  bool getVideoFormat(VideoFormat& out) override;
  std::vector<VideoFormat> videoCapabilities() override;
  bool setVideoFormat(const VideoFormat& format) override;
  bool getAudioFormat(AudioFormat& out) override;
  bool setAudioFormat(const AudioFormat& format) override;

  bool set(int property, long value, long flags) override;
  bool get(int property, long& value, long& flags) override;

 private:
  // What the device offers; opens it (READY) when it is not open yet.
  GstCaps* deviceCaps();
  bool applyCaps(GstCaps* wanted);

  GstElement* source_;
  GstElement* capsFilter_;
  bool video_;
};

}  // namespace tarvix::media
