#include "platform/media/DriftController.h"

#include <algorithm>
#include <cmath>

namespace tarvix::media {

double DriftController::update(double seconds, double delayMs) {
  if (!started_) {
    started_ = true;
    lastSeconds_ = seconds;
    smoothed_ = delayMs;
  }
  // A reading from the past or long after the last one carries no rate information.
  const double dt = std::clamp(seconds - lastSeconds_, 0.0, 1.0);
  lastSeconds_ = seconds;
  const double alpha = settings_.smoothingS > 0 ? 1.0 - std::exp(-dt / settings_.smoothingS) : 1.0;
  smoothed_ += alpha * (delayMs - smoothed_);
  const double error = smoothed_ - settings_.targetMs;
  if (std::fabs(error) < settings_.settleWithinMs) settled_ = true;
  if (settled_) markClock(seconds, dt);
  if (settled_ && seconds >= learnFrom_) {
    const double learnt = std::clamp(error, -settings_.learnWithinMs, settings_.learnWithinMs);
    drift_ = std::clamp(drift_ + settings_.integralPpmPerMsS * learnt * dt,
                        -settings_.maxDriftPpm, settings_.maxDriftPpm);
  }
  correction_ = std::clamp(drift_ + settings_.gainPpmPerMs * error, -settings_.maxCorrectionPpm,
                           settings_.maxCorrectionPpm);
  return correction_;
}

void DriftController::markClock(double seconds, double dt) {
  // What was applied since the last reading is the correction answered then.
  applied_ += correction_ * dt;
  // The smoothed delay lags a jump (a stall, an output that ran dry) and the correction's
  // return from it: a window starts once the delay has been back near its target for a few
  // time constants of the loop, and is given up as soon as it leaves.
  if (std::fabs(smoothed_ - settings_.targetMs) >= settings_.learnWithinMs ||
      seconds < learnFrom_) {
    marks_.clear();
    steadySince_ = NAN;
    return;
  }
  if (std::isnan(steadySince_)) steadySince_ = seconds;
  if (seconds - steadySince_ < settings_.clockSteadyS) return;
  if (!marks_.empty() && seconds - marks_.back().seconds < 1.0) return;
  marks_.push_back({seconds, applied_, smoothed_});
  while (marks_.size() > 2 && seconds - marks_[1].seconds >= settings_.clockWindowS)
    marks_.pop_front();
  const Mark& first = marks_.front();
  const double span = seconds - first.seconds;
  // The delay moves by a ms a second for every 1000 ppm the correction falls short.
  if (span >= settings_.clockWindowMinS)
    clock_ = (applied_ - first.appliedPpmS) / span + 1000.0 * (smoothed_ - first.delayMs) / span;
}

void DriftController::outputRanDry(double seconds) {
  learnFrom_ = seconds + settings_.holdOffS;
  // Samples went missing or silence was played: the delay jumped for no clock's reason.
  marks_.clear();
  steadySince_ = NAN;
}

void DriftController::restart() {
  started_ = false;
  settled_ = false;
  correction_ = drift_;
  marks_.clear();
  steadySince_ = NAN;
}

}  // namespace tarvix::media
