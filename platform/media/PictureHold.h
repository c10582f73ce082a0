#pragma once
// Holds a video renderer's frames back so that each is drawn when its sound is heard (see
// AvSync). A queue in front of the renderer's sink gives the hold a thread of its own: the
// card's thread goes on capturing while a frame waits, and a stalled display drops the oldest
// waiting frame instead of holding the card up.
//
// Each frame's way is timed from the moment it leaves the card's source (a probe on the
// source's output pad) to the moment it reaches the queue; the card's own part (a frame's
// capture) is the path's latency as the source declares it.

#include <atomic>
#include <memory>
#include <mutex>

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

namespace tarvix::media {

class AvSync;

class PictureHold {
 public:
  // A queue for a renderer's bin, with the hold on it; nullptr without the element.
  static std::shared_ptr<PictureHold> create();
  ~PictureHold();
  PictureHold(const PictureHold&) = delete;
  PictureHold& operator=(const PictureHold&) = delete;

  // Not owned: the caller adds it to the bin, in front of the renderer's first element.
  GstElement* queue() const { return queue_; }
  // Meets the sound `sync` reports, timing frames from `cardOutput` (the pad the card's frames
  // leave its source by). Again with another pad moves the timing there; a null sync holds
  // nothing. The thread that builds the graph.
  void meet(std::shared_ptr<AvSync> sync, GstPad* cardOutput);

  PictureHold() = default;
  struct State;  // shared with the probes

 private:
  void stopWatching();

  GstElement* queue_ = nullptr;
  std::shared_ptr<State> state_;
  GstPad* watched_ = nullptr;
  unsigned long watchProbe_ = 0;
};

}  // namespace tarvix::media
