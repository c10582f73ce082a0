#pragma once
// A capture filter's format control. The thread that builds its graph; the graph is stopped
// while a format is set.

#include <vector>

#include "platform/media/MediaFormat.h"

namespace tarvix::media {

class StreamConfig {
 public:
  virtual ~StreamConfig() = default;

  // The format the filter delivers now (the last one set, else its preferred one).
  virtual bool getVideoFormat(VideoFormat& /*out*/) { return false; }
  // What the filter can deliver, in the order the device lists it.
  virtual std::vector<VideoFormat> videoCapabilities() { return {}; }
  // False when the filter cannot deliver that format; the current one is kept then.
  virtual bool setVideoFormat(const VideoFormat& /*format*/) { return false; }

  virtual bool getAudioFormat(AudioFormat& /*out*/) { return false; }
  virtual bool setAudioFormat(const AudioFormat& /*format*/) { return false; }
};

}  // namespace tarvix::media
