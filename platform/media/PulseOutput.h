#pragma once
// One playback stream on the desktop's sound server (PulseAudio, or PipeWire's PulseAudio
// service), written directly: every sample goes in after the one before it, and the server's
// own account of the delay comes back. Float samples, interleaved.
//
// A GStreamer sink would place samples where its ring buffer thinks the server stands and
// cannot tell how much is really queued; holding a monitor's delay steady needs both exact.
//
// connect() on any thread; the rest on one streaming thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarvix::media {

class PulseOutput {
 public:
  // nullptr when no server answers.
  static std::unique_ptr<PulseOutput> connect(const char* clientName);
  ~PulseOutput();
  PulseOutput(const PulseOutput&) = delete;
  PulseOutput& operator=(const PulseOutput&) = delete;

  // Opens (or reopens, for a new format) the stream: `bufferMs` of room in all, taken in
  // periods of `periodMs`; playing starts, and starts again after running dry, once `startMs`
  // are queued. False when the server refuses.
  bool open(int rate, int channels, int bufferMs, int periodMs, int startMs);
  // Never waits: what the server has no room for yet is kept and handed over when it asks.
  // False when the stream failed.
  bool write(const void* data, size_t bytes);
  // How long a sample written now waits before it is heard, in µs: what is kept here, what the
  // stream holds, and the server's and device's own latency. -1 before the server told.
  int64_t delayUs();
  // Lets go of up to `us` of the oldest samples not yet handed to the server.
  void skip(int64_t us);
  // Whether the server has begun reading the stream. A server whose sink was idle may take
  // its time (a null sink finishes the long block it was rendering alone, about two seconds),
  // and its account of the delay means nothing until it reads.
  bool playing();
  // Lets go of the oldest samples not yet handed to the server beyond the newest `us`.
  void keepNewest(int64_t us);
  // Times the server found the stream empty since it opened.
  int underflows() const;
  // Samples per channel let go since the stream opened because the server had stopped taking
  // them for longer than 200 ms.
  uint64_t skippedFrames() const;

 private:
  PulseOutput() = default;
  void closeStream();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvix::media
