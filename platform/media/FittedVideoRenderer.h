#pragma once
// What the two video renderers share: the owner they draw for, the place inside it, the
// picture's size and the caps filter that has the scaler fit the picture there, and the hold
// that meets the sound. The renderers scale nothing themselves: the caps filter in front of
// the sink asks the upstream scaler for the largest size of the picture's shape that fits, so
// fitting is a renegotiation; the owner's side centres the frame and paints the bars black.

#include <memory>

#include "platform/media/MediaFilter.h"
#include "platform/media/PictureHold.h"
#include "platform/media/VideoWindow.h"

namespace tarvix::media {

class FittedVideoRenderer : public MediaFilter, public VideoWindow {
 public:
  VideoWindow* videoWindow() override { return this; }
  bool setOwner(const PreviewWindow& owner) override;
  bool getOwner(PreviewWindow& owner) const override;
  bool setWindowStyle(long) override { return true; }
  bool setMessageDrain(const PreviewWindow&) override { return true; }
  void setVideoSize(int width, int height) override;
  bool setWindowPosition(int left, int top, int width, int height) override;
  bool getWindowPosition(int& left, int& top, int& width, int& height) const override;
  void meetSound(std::shared_ptr<AvSync> sync, GstPad* cardOutput) override;

 protected:
  // A bin { hold's queue ! capsFilter ! sink }; `format`: the pixel format the sink takes,
  // nullptr for whatever the scaler gives.
  FittedVideoRenderer(GstElement* bin, GstElement* capsFilter, const char* format,
                      std::shared_ptr<PictureHold> hold);
  // Takes `owner` when it is one this renderer can draw for.
  virtual bool takeOwner(const PreviewWindow& owner) = 0;

 private:
  GstElement* capsFilter_;
  const char* format_;
  std::shared_ptr<PictureHold> hold_;
  PreviewWindow owner_{};
  bool hasOwner_ = false;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  int videoWidth_ = 0, videoHeight_ = 0;  // 0: not known, the frames fill the position
};

}  // namespace tarvix::media
