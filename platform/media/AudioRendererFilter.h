#pragma once
// The audio renderer: plays on the desktop's sound output with a short, steady delay, as a
// monitor of the card's sound must (lips and voice meet only within a few tens of ms).
//
// The output is the sound server (PulseAudio or PipeWire's PulseAudio service) when one
// answers, else the default ALSA device, else a fake output that only consumes, so a machine
// without sound (build machines, CI) still runs the audio graph and its level measurement.
// The output's buffers are sized for monitoring: a few ms per period, a few periods.
//
// The card's clock is not the sound output's, and the graph runs unclocked, so nothing else
// would keep the two rates together: the renderer reads the output's delay on every buffer and
// resamples by the drift it learns from it (see DriftController), so that the delay neither
// grows nor runs dry however long the preview runs.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/MediaFilter.h"

namespace tarvix::media {

class AvSync;

// What one renderer's output is doing. Readings are smoothed over about half a second.
struct AudioOutputReport {
  std::string output;     // "pulse", "alsa" or "none" (the fake output)
  bool measured = false;  // the output reported its delay at least once
  double delayMs = 0;     // from a sample's arrival at the renderer to its being heard
  double targetMs = 0;
  double correctionPpm = 0;  // applied now; positive plays faster
  // The card's clock against the output's, from the correction; NaN until half a minute of
  // steady delay told it.
  double driftPpm = NAN;
  uint64_t framesIn = 0;     // samples per channel received, and handed to the output
  uint64_t framesOut = 0;
  int underruns = 0;  // times the output ran dry while playing
  // Samples per channel let go because the output stopped taking them for a long while.
  uint64_t skippedFrames = 0;
  int rate = 0;       // samples per second of the stream, 0 before it started
};

class AudioRendererFilter : public MediaFilter {
 public:
  // nullptr when the framework lacks the elements.
  static std::shared_ptr<AudioRendererFilter> create();
  AudioRendererFilter(GstElement* bin, std::shared_ptr<struct AudioOutputState> state);
  ~AudioRendererFilter() override;

  // Any thread.
  AudioOutputReport report() const;
  // Tells `sync` how long the card's sound takes to be heard, so that its picture can wait for
  // it. Any thread; null stops telling.
  void meetPicture(std::shared_ptr<AvSync> sync);

  // Every renderer of this process that is alive, oldest first: the window and tarvixctl see
  // the sound path's delay through this without reaching into the graphs. Any thread.
  static std::vector<AudioOutputReport> activeOutputs();

 private:
  std::shared_ptr<struct AudioOutputState> state_;
};

}  // namespace tarvix::media
