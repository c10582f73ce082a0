#pragma once
// Holds an audio output's delay at a target while the capture card's clock and the sound
// server's clock disagree.
//
// Fed with readings of the output delay (how long a sample written now waits before it is
// heard), it answers the resampling correction to apply: positive parts per million play
// faster, turning every million input samples into that many fewer output samples. A
// proportional term takes out a delay that is off target; an integral term learns the clocks'
// rate difference, so that in the steady state the correction equals the drift and the delay
// sits on its target instead of growing or running dry.
//
// Plain arithmetic, no clock of its own: the caller passes the time of each reading. One
// thread at a time.

#include <cmath>
#include <deque>

namespace tarvix::media {

class DriftController {
 public:
  struct Settings {
    double targetMs = 35.0;
    // Correction per ms of smoothed delay error. 300 ppm/ms closes an error with a time
    // constant of about 3 s, at pitch changes of a few hundredths of a percent that nobody
    // hears.
    double gainPpmPerMs = 300.0;
    // Learning rate of the drift, ppm per ms of error and second: well under a quarter of the
    // square of the proportional rate, so that the loop settles without overshooting (the
    // server's account of the delay lags a little) and learns the drift within a minute.
    double integralPpmPerMsS = 10.0;
    // The drift is only learnt from errors up to this: a delay far off its target (an output
    // that opened full, a stall) says nothing about the clocks.
    double learnWithinMs = 3.0;
    // Nor before the delay first came this near its target: until then the error is the
    // opening's. Wide enough that the proportional term alone gets there whatever the drift.
    double settleWithinMs = 10.0;
    double holdOffS = 1.0;
    // Bounds of the learnt drift (far beyond any real crystal) and of the whole correction.
    double maxDriftPpm = 2000.0;
    double maxCorrectionPpm = 4000.0;
    // Time constant of the smoothing of the readings, which jump by a period of the sound
    // server as it takes whole blocks.
    double smoothingS = 0.5;
    // How far back clockPpm looks, and how far at least.
    double clockWindowS = 60.0;
    double clockWindowMinS = 30.0;
    // How long the delay must have been steady before a window starts.
    double clockSteadyS = 10.0;
  };

  DriftController() : DriftController(Settings{}) {}
  explicit DriftController(const Settings& settings) : settings_(settings) {}

  // One reading taken at `seconds` (any monotonic origin); returns the correction in ppm.
  double update(double seconds, double delayMs);
  // The output ran dry at `seconds` and started again from a fuller buffer: the jump in the
  // delay is not the clocks', so the drift is not learnt from the next few seconds.
  void outputRanDry(double seconds);
  // Forgets everything learnt but the drift: after a gap in the stream (a flush, a format
  // change) the delay starts afresh, the clocks did not change.
  void restart();

  double correctionPpm() const { return correction_; }
  // The card's clock against the server's, as the integral term learnt it so far (positive:
  // the card runs fast). It wanders with every disturbance of the readings, which is what
  // lets it follow; for telling the clocks apart see clockPpm.
  double driftPpm() const { return drift_; }
  // The same, from what the correction did over the last minute: the mean correction plus
  // the rate at which the delay still moved. Exact whatever the single readings say, where
  // the integral term wanders with every disturbance. NaN until half a minute of a steady
  // delay were seen; the last figure stays while the delay is away from its target.
  double clockPpm() const { return clock_; }
  double smoothedDelayMs() const { return smoothed_; }
  // Whether the delay came near its target since the (re)start.
  bool settled() const { return settled_; }
  const Settings& settings() const { return settings_; }

 private:
  void markClock(double seconds, double dt);

  Settings settings_;
  bool started_ = false;
  bool settled_ = false;  // the delay reached its target once since the (re)start
  double learnFrom_ = 0;  // no learning before this time
  double lastSeconds_ = 0;
  double smoothed_ = 0;
  double drift_ = 0;
  double correction_ = 0;
  // Once a second: the correction applied so far (ppm times seconds) and the delay then.
  struct Mark {
    double seconds, appliedPpmS, delayMs;
  };
  std::deque<Mark> marks_;
  double applied_ = 0;
  double steadySince_ = NAN;
  double clock_ = NAN;
};

}  // namespace tarvix::media
