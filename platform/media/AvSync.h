#pragma once
// Where one card's picture and sound meet. Both leave the card together; the sound then waits
// in the sound output for a few tens of ms, while a frame is drawn within a few. Each path
// says how long it takes from the card to the screen or the ear, and the picture is held back
// by the difference so that lips and voice meet. Never the sound: its delay is already as
// short as the output allows, and more would only add to it.
//
// Plain arithmetic under a lock, no clock of its own: callers pass the time of each reading
// (seconds, any monotonic origin). Any thread.

#include <cmath>
#include <mutex>

namespace tarvix::media {

struct AvSyncReport {
  // From the card to the ear, and to the screen with the hold; NaN while that path is silent.
  double soundMs = NAN;
  double pictureMs = NAN;
  double holdMs = 0;  // what the picture is to be held back now
  // Positive: the sound trails the picture. NaN unless both paths reported.
  double offsetMs() const { return soundMs - pictureMs; }
};

class AvSync {
 public:
  // Past this the sound is too late for a preview to wait for: a picture that far behind the
  // window's controls feels broken, where a late voice is only annoying.
  static constexpr double kMaxHoldMs = 100.0;
  // A path that has not reported for this long has stopped (no sound output, a stopped graph).
  static constexpr double kStaleS = 1.0;

  // The sound path: the card's buffering plus the output's delay, already smoothed.
  void soundLatency(double seconds, double ms);
  // One frame's way from the card to its renderer, without the hold: what the hold is worked
  // out from.
  void pictureLatency(double seconds, double ms);
  // One frame's whole way, hold and all, as it goes to be drawn: what the report shows, so
  // that a hold that did not happen shows as an offset.
  void pictureShown(double seconds, double ms);
  // How long to hold the frame about to be drawn.
  double holdMs(double seconds);
  AvSyncReport report(double seconds) const;

 private:
  double holdLocked(double seconds) const;

  mutable std::mutex lock_;
  double sound_ = NAN, soundAt_ = 0;
  double picture_ = NAN, pictureAt_ = 0;
  double shown_ = NAN, shownAt_ = 0;
};

}  // namespace tarvix::media
