#pragma once
// The video renderer's window control. UI thread.

#include "common/types.h"

namespace tarvix::media {

class VideoWindow {
 public:
  virtual ~VideoWindow() = default;
  // Where the frames go: the native window the video is drawn into, or the surface that the
  // fall-back renderer paints. The caller keeps the window alive until the graph is closed.
  virtual bool setOwner(const PreviewWindow& owner) = 0;
  virtual bool getOwner(PreviewWindow& owner) const = 0;
  // Style and message routing of the video window; input always goes to the owner here.
  virtual bool setWindowStyle(long style) = 0;
  virtual bool setMessageDrain(const PreviewWindow& owner) = 0;
  // Places the video inside the owner, in pixels; the frames are scaled to width x height.
  virtual bool setWindowPosition(int left, int top, int width, int height) = 0;
  virtual bool getWindowPosition(int& left, int& top, int& width, int& height) const = 0;
};

// The owner's client size in pixels. False when the window is gone or has no size.
bool ownerClientSize(const PreviewWindow& owner, int& width, int& height);

}  // namespace tarvix::media
