#pragma once
// The video renderer's window control. The thread that builds its graph.

#include <memory>

#include "common/types.h"

typedef struct _GstPad GstPad;

namespace tarvix::media {

class AvSync;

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
  // The size of the pictures the frames carry: width and frame height (both fields of an
  // interlaced picture). The picture keeps this shape inside the window position.
  virtual void setVideoSize(int width, int height) = 0;
  // Places the video inside the owner, in pixels: the frames are scaled to the largest size
  // of the picture's shape that fits width x height (to width x height while the picture's
  // size is not known) and centred there, with black bars beside or above and below.
  virtual bool setWindowPosition(int left, int top, int width, int height) = 0;
  virtual bool getWindowPosition(int& left, int& top, int& width, int& height) const = 0;
  // Holds each frame back until its sound is heard, as `sync` reports the two paths, timing
  // the frames from `cardOutput`, the pad they leave the card's source by (see PictureHold).
  virtual void meetSound(std::shared_ptr<AvSync> sync, GstPad* cardOutput) = 0;
};

// Where a picture of pictureWidth x pictureHeight is shown in an area of areaWidth x
// areaHeight: as large as fits with the picture's shape kept, centred. The whole area when
// either size is unknown (not positive).
struct PictureRect {
  int left = 0, top = 0, width = 0, height = 0;
};
PictureRect fitPicture(int pictureWidth, int pictureHeight, int areaWidth, int areaHeight);

// The owner's client size in pixels. False when the window is gone or has no size.
bool ownerClientSize(const PreviewWindow& owner, int& width, int& height);

}  // namespace tarvix::media
