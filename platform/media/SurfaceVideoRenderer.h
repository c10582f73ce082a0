#pragma once
// The fall-back video renderer: paints BGRx frames, scaled upstream to the largest size of the
// picture's shape that fits the owner (the owner centres them and paints the bars black), into
// the owner's FrameSurface on the streaming thread. Works without any native window (Wayland,
// off-screen toolkits, tests).

#include <atomic>

#include "platform/media/FittedVideoRenderer.h"

namespace tarvix::media {

class SurfaceVideoRenderer : public FittedVideoRenderer {
 public:
  // nullptr without a surface in `owner`.
  static std::shared_ptr<SurfaceVideoRenderer> create(const PreviewWindow& owner);

  SurfaceVideoRenderer(GstElement* bin, GstElement* capsFilter, std::shared_ptr<PictureHold> hold);

  // Streaming thread. The surface may keep `pixels` (the converter's own buffer) to paint.
  void present(std::shared_ptr<const uint8_t> pixels, int width, int height, int stride);

 private:
  bool takeOwner(const PreviewWindow& owner) override;

  std::atomic<FrameSurface*> surface_{nullptr};
};

}  // namespace tarvix::media
