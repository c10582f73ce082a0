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
  if (settled_ && seconds >= learnFrom_) {
    const double learnt = std::clamp(error, -settings_.learnWithinMs, settings_.learnWithinMs);
    drift_ = std::clamp(drift_ + settings_.integralPpmPerMsS * learnt * dt,
                        -settings_.maxDriftPpm, settings_.maxDriftPpm);
  }
  correction_ = std::clamp(drift_ + settings_.gainPpmPerMs * error, -settings_.maxCorrectionPpm,
                           settings_.maxCorrectionPpm);
  return correction_;
}

void DriftController::outputRanDry(double seconds) { learnFrom_ = seconds + settings_.holdOffS; }

void DriftController::restart() {
  started_ = false;
  settled_ = false;
  correction_ = drift_;
}

}  // namespace tarvix::media
