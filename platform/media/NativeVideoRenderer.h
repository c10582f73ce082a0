#pragma once
// The default video renderer: draws into the owner's native X11 window.
//
// ximagesink is chosen by name: autovideosink would pick glimagesink, which runs on software
// GL at a few frames a second under a virtual X server, and xvimagesink finds no port there.
// The renderer scales nothing itself: a caps filter in front of the sink asks the upstream
// scaler for the largest size of the picture's shape that fits the window, so fitting the
// window is a renegotiation; the sink centres the frame and paints the bars black.

#include <memory>

#include "platform/media/MediaFilter.h"
#include "platform/media/PictureHold.h"
#include "platform/media/VideoWindow.h"

namespace tarvix::media {

class NativeVideoRenderer : public MediaFilter, public VideoWindow {
 public:
  // nullptr without a native window in `owner` that the X display shows, or without the X
  // renderer.
  static std::shared_ptr<NativeVideoRenderer> create(const PreviewWindow& owner);

  VideoWindow* videoWindow() override { return this; }
  bool setOwner(const PreviewWindow& owner) override;
  bool getOwner(PreviewWindow& owner) const override;
  bool setWindowStyle(long) override { return true; }
  bool setMessageDrain(const PreviewWindow&) override { return true; }
  void setVideoSize(int width, int height) override;
  bool setWindowPosition(int left, int top, int width, int height) override;
  bool getWindowPosition(int& left, int& top, int& width, int& height) const override;
  void meetSound(std::shared_ptr<AvSync> sync, GstPad* cardOutput) override;

  NativeVideoRenderer(GstElement* bin, GstElement* capsFilter, GstElement* sink,
                      std::shared_ptr<PictureHold> hold);

 private:
  GstElement* capsFilter_;
  GstElement* sink_;
  std::shared_ptr<PictureHold> hold_;
  PreviewWindow owner_{};
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  int videoWidth_ = 0, videoHeight_ = 0;  // 0: not known, the frames fill the position
};

}  // namespace tarvix::media
