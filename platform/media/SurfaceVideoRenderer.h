#pragma once
// The fall-back video renderer: paints BGRx frames, scaled upstream to the largest size of the
// picture's shape that fits the owner (the owner centres them and paints the bars black), into
// the owner's FrameSurface on the streaming thread. Works without any native window (Wayland,
// off-screen toolkits, tests).

#include <atomic>

#include <memory>

#include "platform/media/MediaFilter.h"
#include "platform/media/PictureHold.h"
#include "platform/media/VideoWindow.h"

namespace tarvix::media {

class SurfaceVideoRenderer : public MediaFilter, public VideoWindow {
 public:
  // nullptr without a surface in `owner`.
  static std::shared_ptr<SurfaceVideoRenderer> create(const PreviewWindow& owner);

  VideoWindow* videoWindow() override { return this; }
  bool setOwner(const PreviewWindow& owner) override;
  bool getOwner(PreviewWindow& owner) const override;
  bool setWindowStyle(long) override { return true; }
  bool setMessageDrain(const PreviewWindow&) override { return true; }
  void setVideoSize(int width, int height) override;
  bool setWindowPosition(int left, int top, int width, int height) override;
  bool getWindowPosition(int& left, int& top, int& width, int& height) const override;
  void meetSound(std::shared_ptr<AvSync> sync, GstPad* cardOutput) override;

  SurfaceVideoRenderer(GstElement* bin, GstElement* capsFilter, std::shared_ptr<PictureHold> hold);

  // Streaming thread. The surface may keep `pixels` (the converter's own buffer) to paint.
  void present(std::shared_ptr<const uint8_t> pixels, int width, int height, int stride);

 private:
  GstElement* capsFilter_;
  std::shared_ptr<PictureHold> hold_;
  PreviewWindow owner_{};
  std::atomic<FrameSurface*> surface_{nullptr};
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  int videoWidth_ = 0, videoHeight_ = 0;  // 0: not known, the frames fill the position
};

}  // namespace tarvix::media
