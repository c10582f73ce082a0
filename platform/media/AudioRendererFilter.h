#pragma once
// The audio renderer: plays on the default sound output.
//
// autoaudiosink takes the desktop's sound server when there is one and otherwise settles on a
// fake sink, so a machine without a sound card (build machines, CI) still runs the audio graph
// and its level measurement. The converter and resampler in front stand in for the mixing a
// sound output does with whatever the capture pin delivers.

#include "platform/media/MediaFilter.h"

namespace tarvix::media {

class AudioRendererFilter : public MediaFilter {
 public:
  // nullptr when the framework lacks the elements.
  static std::shared_ptr<AudioRendererFilter> create();
  explicit AudioRendererFilter(GstElement* bin) : MediaFilter(bin) {}
};

}  // namespace tarvix::media
