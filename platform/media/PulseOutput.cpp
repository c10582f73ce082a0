#include "platform/media/PulseOutput.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/ThreadPriority.h"

namespace tarvix::media {

struct PulseOutput::Impl {
  static constexpr pa_usec_t kTimingEveryUs = 50'000;

  // Loop's lock held.
  void askTiming() {
    const pa_usec_t now = pa_rtclock_now();
    const pa_usec_t since = now - timingAskedAt;
    // One question at a time, unless the answer is long overdue.
    if (!stream || since < kTimingEveryUs || (timingAsked && since < 10 * kTimingEveryUs)) return;
    pa_operation* asked = pa_stream_update_timing_info(
        stream,
        [](pa_stream* stream, int, void* impl) {
          auto& p = *static_cast<Impl*>(impl);
          if (stream != p.stream) return;  // the answer about a stream since closed
          p.timingAsked = false;
          const pa_timing_info* timing = pa_stream_get_timing_info(stream);
          if (timing && !timing->read_index_corrupt && timing->read_index > 0) p.taken = true;
        },
        this);
    if (!asked) return;
    pa_operation_unref(asked);
    timingAsked = true;
    timingAskedAt = now;
  }

  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  std::atomic<int> underflows{0};
  // What the stream had no room for yet, oldest first; under the loop's lock.
  std::vector<uint8_t> pending;
  size_t pendingStart = 0;
  size_t bytesPerSecond = 0;
  size_t frameBytes = 0;
  size_t maxPendingBytes = 0;
  std::atomic<uint64_t> skippedBytes{0};
  // The stream's timing as the server last told it. The library's own updates grow to more
  // than a second apart, too stale for a delay held to a few ms, so more are asked for.
  bool timingAsked = false;
  pa_usec_t timingAskedAt = 0;
  bool taken = false;  // the server read from the stream since it opened

  size_t pendingBytes() const { return pending.size() - pendingStart; }
  size_t bytesOf(int64_t us) const {
    const size_t bytes = static_cast<size_t>(std::max<int64_t>(us, 0)) * bytesPerSecond / 1'000'000;
    return bytes - bytes % frameBytes;
  }
  // Lets go of up to `bytes` (whole frames) of the oldest pending samples. Loop's lock held.
  void letGo(size_t bytes) {
    if (frameBytes == 0) return;
    bytes = std::min(bytes - bytes % frameBytes, pendingBytes());
    pendingStart += bytes;
    skippedBytes += bytes;
  }
  // Hands the stream as much of the pending samples as it has room for. Loop's lock held.
  bool flush() {
    if (!stream || pa_stream_get_state(stream) != PA_STREAM_READY) return false;
    const size_t room = pa_stream_writable_size(stream);
    if (room == static_cast<size_t>(-1)) return false;
    const size_t chunk = std::min(room, pendingBytes());
    if (chunk > 0 &&
        pa_stream_write(stream, pending.data() + pendingStart, chunk, nullptr, 0,
                        PA_SEEK_RELATIVE) < 0)
      return false;
    pendingStart += chunk;
    if (pendingStart == pending.size()) {
      pending.clear();
      pendingStart = 0;
    }
    return true;
  }
};

namespace {

constexpr size_t kMaxPendingMs = 200;

void signalLoop(pa_threaded_mainloop* loop) { pa_threaded_mainloop_signal(loop, 0); }

void onContextState(pa_context*, void* loop) {
  signalLoop(static_cast<pa_threaded_mainloop*>(loop));
}

void onStreamState(pa_stream*, void* loop) {
  signalLoop(static_cast<pa_threaded_mainloop*>(loop));
}


}  // namespace

// Whether a server may answer: one is named, or one left its socket where clients look
// first. Asking the library on a machine without any costs a round of connection attempts
// per renderer.
static bool serverMayAnswer() {
  if (const char* named = std::getenv("PULSE_SERVER"); named && *named) return true;
  std::vector<std::string> sockets = {"/run/pulse/native", "/var/run/pulse/native"};
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    sockets.insert(sockets.begin(), std::string(runtime) + "/pulse/native");
  if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime && *runtime)
    sockets.insert(sockets.begin(), std::string(runtime) + "/native");
  for (const std::string& socket : sockets)
    if (::access(socket.c_str(), F_OK) == 0) return true;
  return false;
}

std::unique_ptr<PulseOutput> PulseOutput::connect(const char* clientName) {
  if (!serverMayAnswer()) return nullptr;
  std::unique_ptr<PulseOutput> out(new PulseOutput);
  out->impl_ = std::make_unique<Impl>();
  Impl& p = *out->impl_;
  p.loop = pa_threaded_mainloop_new();
  if (!p.loop) return nullptr;
  p.context = pa_context_new(pa_threaded_mainloop_get_api(p.loop), clientName);
  if (!p.context) return nullptr;
  pa_context_set_state_callback(p.context, onContextState, p.loop);
  // No autospawn: a machine without a server plays elsewhere instead of starting one.
  if (pa_context_connect(p.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
  pa_threaded_mainloop_lock(p.loop);
  if (pa_threaded_mainloop_start(p.loop) < 0) {
    pa_threaded_mainloop_unlock(p.loop);
    return nullptr;
  }
  // The loop's thread hands the server what the stream had no room for when it asks.
  pa_threaded_mainloop_once_unlocked(
      p.loop, [](pa_threaded_mainloop*, void*) { os::raiseThisThreadForSound(); }, nullptr);
  bool ready = false;
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(p.context);
    if (state == PA_CONTEXT_READY) ready = true;
    if (state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state)) break;
    pa_threaded_mainloop_wait(p.loop);
  }
  pa_threaded_mainloop_unlock(p.loop);
  return ready ? std::move(out) : nullptr;
}

PulseOutput::~PulseOutput() {
  if (!impl_) return;
  Impl& p = *impl_;
  if (p.loop) pa_threaded_mainloop_stop(p.loop);
  if (p.stream) {
    pa_stream_disconnect(p.stream);
    pa_stream_unref(p.stream);
  }
  if (p.context) {
    pa_context_disconnect(p.context);
    pa_context_unref(p.context);
  }
  if (p.loop) pa_threaded_mainloop_free(p.loop);
}

void PulseOutput::closeStream() {
  Impl& p = *impl_;
  if (!p.stream) return;
  pa_stream_set_state_callback(p.stream, nullptr, nullptr);
  pa_stream_set_write_callback(p.stream, nullptr, nullptr);
  pa_stream_set_underflow_callback(p.stream, nullptr, nullptr);
  pa_stream_disconnect(p.stream);
  pa_stream_unref(p.stream);
  p.stream = nullptr;
}

bool PulseOutput::open(int rate, int channels, int bufferMs, int periodMs, int startMs) {
  Impl& p = *impl_;
  pa_sample_spec format{PA_SAMPLE_FLOAT32LE, static_cast<uint32_t>(rate),
                        static_cast<uint8_t>(channels)};
  if (!pa_sample_spec_valid(&format)) return false;
  pa_threaded_mainloop_lock(p.loop);
  closeStream();
  p.underflows = 0;
  p.stream = pa_stream_new(p.context, "Monitor", &format, nullptr);
  bool ok = p.stream != nullptr;
  if (ok) {
    pa_stream_set_state_callback(p.stream, onStreamState, p.loop);
    p.pending.clear();
    p.pendingStart = 0;
    p.bytesPerSecond = pa_bytes_per_second(&format);
    p.frameBytes = pa_frame_size(&format);
    p.maxPendingBytes = p.bytesPerSecond * kMaxPendingMs / 1000 / p.frameBytes * p.frameBytes;
    p.skippedBytes = 0;
    p.taken = false;
    p.timingAsked = false;
    p.timingAskedAt = 0;
    // The server asks when it has room: what waits here goes then, without a thread waiting.
    pa_stream_set_write_callback(
        p.stream, [](pa_stream*, size_t, void* impl) { static_cast<Impl*>(impl)->flush(); }, &p);
    pa_stream_set_underflow_callback(
        p.stream, [](pa_stream*, void* impl) { ++static_cast<Impl*>(impl)->underflows; }, &p);
    const uint32_t bytesPerMs = static_cast<uint32_t>(p.bytesPerSecond / 1000);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // With latency adjustment the server sizes its own buffering to this, so it is the
    // whole delay the stream can reach.
    attr.tlength = bytesPerMs * static_cast<uint32_t>(bufferMs);
    attr.minreq = bytesPerMs * static_cast<uint32_t>(periodMs);
    // Never more than the stream can hold, or it would never start.
    attr.prebuf = bytesPerMs * static_cast<uint32_t>(std::min(startMs, bufferMs - 2 * periodMs));
    attr.fragsize = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    ok = pa_stream_connect_playback(p.stream, nullptr, &attr, flags, nullptr, nullptr) >= 0;
    while (ok) {
      const pa_stream_state_t state = pa_stream_get_state(p.stream);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) ok = false;
      else pa_threaded_mainloop_wait(p.loop);
    }
  }
  if (!ok) closeStream();
  pa_threaded_mainloop_unlock(p.loop);
  return ok;
}

bool PulseOutput::write(const void* data, size_t bytes) {
  Impl& p = *impl_;
  const auto* at = static_cast<const uint8_t*>(data);
  pa_threaded_mainloop_lock(p.loop);
  p.pending.insert(p.pending.end(), at, at + bytes);
  const bool ok = p.flush();
  p.askTiming();
  // A server that stopped taking samples (a stall, a device switch) must not leave the sound
  // that far behind the picture: what is older than that is let go, once.
  if (p.pendingBytes() > p.maxPendingBytes) p.letGo(p.pendingBytes() - p.maxPendingBytes / 2);
  pa_threaded_mainloop_unlock(p.loop);
  return ok;
}

int64_t PulseOutput::delayUs() {
  Impl& p = *impl_;
  pa_threaded_mainloop_lock(p.loop);
  int64_t delay = -1;
  pa_usec_t usec = 0;
  int negative = 0;
  if (p.stream && p.bytesPerSecond > 0 &&
      pa_stream_get_latency(p.stream, &usec, &negative) >= 0) {
    delay = negative ? 0 : static_cast<int64_t>(usec);
    delay += static_cast<int64_t>(p.pendingBytes() * 1'000'000 / p.bytesPerSecond);
  }
  pa_threaded_mainloop_unlock(p.loop);
  return delay;
}

void PulseOutput::skip(int64_t us) {
  Impl& p = *impl_;
  pa_threaded_mainloop_lock(p.loop);
  if (p.frameBytes > 0) p.letGo(p.bytesOf(us));
  pa_threaded_mainloop_unlock(p.loop);
}

bool PulseOutput::playing() {
  Impl& p = *impl_;
  pa_threaded_mainloop_lock(p.loop);
  const bool taken = p.taken;
  pa_threaded_mainloop_unlock(p.loop);
  return taken;
}

void PulseOutput::keepNewest(int64_t us) {
  Impl& p = *impl_;
  pa_threaded_mainloop_lock(p.loop);
  if (p.frameBytes > 0 && p.pendingBytes() > p.bytesOf(us)) p.letGo(p.pendingBytes() - p.bytesOf(us));
  pa_threaded_mainloop_unlock(p.loop);
}

int PulseOutput::underflows() const { return impl_->underflows.load(); }

uint64_t PulseOutput::skippedFrames() const {
  return impl_->frameBytes ? impl_->skippedBytes.load() / impl_->frameBytes : 0;
}

}  // namespace tarvix::media
