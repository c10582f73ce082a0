#pragma once
// The default video renderer: draws into the owner's native X11 window.
//
// ximagesink is chosen by name: autovideosink would pick glimagesink, which runs on software
// GL at a few frames a second under a virtual X server, and xvimagesink finds no port there.
// The sink centres a smaller frame in the window, with black around it.

#include "platform/media/FittedVideoRenderer.h"

namespace tarvix::media {

class NativeVideoRenderer : public FittedVideoRenderer {
 public:
  // nullptr without a native window in `owner` that the X display shows, or without the X
  // renderer.
  static std::shared_ptr<NativeVideoRenderer> create(const PreviewWindow& owner);

  NativeVideoRenderer(GstElement* bin, GstElement* capsFilter, GstElement* sink,
                      std::shared_ptr<PictureHold> hold);

 private:
  bool takeOwner(const PreviewWindow& owner) override;

  GstElement* sink_;
};

}  // namespace tarvix::media
