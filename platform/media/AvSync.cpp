#include "platform/media/AvSync.h"

#include <algorithm>

namespace tarvix::media {
namespace {

// Frames' way varies with their content (a decoder's work) and the machine's load; the hold
// follows the mean of about the last twenty, so that it does not make the motion uneven.
constexpr double kPictureSmoothing = 0.05;

bool fresh(double at, double seconds) { return seconds - at <= AvSync::kStaleS; }

void smooth(double& mean, double& at, double seconds, double ms) {
  if (!std::isfinite(ms)) return;
  if (!std::isfinite(mean) || !fresh(at, seconds))
    mean = ms;
  else
    mean += kPictureSmoothing * (ms - mean);
  at = seconds;
}

}  // namespace

void AvSync::soundLatency(double seconds, double ms) {
  if (!std::isfinite(ms)) return;
  std::lock_guard guard(lock_);
  sound_ = ms;
  soundAt_ = seconds;
}

void AvSync::pictureLatency(double seconds, double ms) {
  std::lock_guard guard(lock_);
  smooth(picture_, pictureAt_, seconds, ms);
}

void AvSync::pictureShown(double seconds, double ms) {
  std::lock_guard guard(lock_);
  smooth(shown_, shownAt_, seconds, ms);
}

double AvSync::holdLocked(double seconds) const {
  if (!std::isfinite(sound_) || !std::isfinite(picture_) || !fresh(soundAt_, seconds) ||
      !fresh(pictureAt_, seconds))
    return 0;
  return std::clamp(sound_ - picture_, 0.0, kMaxHoldMs);
}

double AvSync::holdMs(double seconds) {
  std::lock_guard guard(lock_);
  return holdLocked(seconds);
}

AvSyncReport AvSync::report(double seconds) const {
  std::lock_guard guard(lock_);
  AvSyncReport r;
  r.holdMs = holdLocked(seconds);
  if (std::isfinite(sound_) && fresh(soundAt_, seconds)) r.soundMs = sound_;
  if (std::isfinite(shown_) && fresh(shownAt_, seconds)) r.pictureMs = shown_;
  return r;
}

}  // namespace tarvix::media
