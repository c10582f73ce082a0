#include "platform/media/AudioRendererFilter.h"

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <list>
#include <mutex>

#include "platform/media/AvSync.h"
#include "platform/media/MediaCaps.h"
#include "platform/media/DriftController.h"
#include "platform/media/MediaRuntime.h"
#include "platform/media/PulseOutput.h"

namespace tarvix::media {
namespace {

// The server's buffer for the stream, in periods of a card's usual buffer. With its latency
// adjusted to its clients the server keeps part of it for itself, and samples it has no room
// for wait in PulseOutput, so the delay can be held anywhere above the point where the server
// runs dry (about 20 ms on a null sink with these settings). It is held at 35 ms, under the
// 40 ms past which people notice sound trailing the picture: a card's buffer that comes 10 ms
// late on a busy machine still finds samples queued.
constexpr int kPeriodMs = 10;
constexpr int kBufferMs = 30;
constexpr int kStartMs = 10;
constexpr double kTargetDelayMs = 35;
// Beyond this much over the target (the server took nothing for a while, as when it starts)
// the excess is let go rather than resampled away over many seconds.
constexpr double kCatchUpMs = 50.0;
// While the output opens, what is queued beyond a card's buffer over the target goes, so
// that the sound starts at its delay instead of seconds later.
constexpr double kOpeningSlackMs = 10.0;
// A reading beyond this is the server's account going astray for a moment, not a delay.
constexpr double kImplausibleMs = 4.0 * kBufferMs;
// Resampling rates are the stream's rate times this, so that a correction can be as fine as
// a hundredth of a ppm.
constexpr int kRateScale = 1000;

struct Output {
  GstElement* sink = nullptr;
  const char* kind = "none";
  std::unique_ptr<PulseOutput> pulse;
};

GstElement* quietSink() {
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  if (sink) gst_object_ref_sink(sink);
  return sink;
}

// A sound card that plays: without one, opening ALSA's default device only reads its
// configuration to fail.
bool hasPlaybackDevice() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("pcmC", 0) == 0 && name.back() == 'p') return true;
  }
  return false;
}

// The sound server if one answers, else ALSA's default device, else nothing that plays.
// Samples for the server are written from the renderer's probe; what reaches the sink after
// that is only let go.
Output makeOutput() {
  if (auto pulse = PulseOutput::connect("Tarvix")) return {quietSink(), "pulse", std::move(pulse)};
  GstElement* sink = hasPlaybackDevice() ? gst_element_factory_make("alsasink", nullptr) : nullptr;
  if (sink) {
    gst_object_ref_sink(sink);
    // Opening happens on the way to READY: no device fails it at once.
    const bool opens = gst_element_set_state(sink, GST_STATE_READY) == GST_STATE_CHANGE_SUCCESS;
    gst_element_set_state(sink, GST_STATE_NULL);
    if (opens) {
      g_object_set(sink, "buffer-time", static_cast<gint64>(kBufferMs) * 1000, "latency-time",
                   static_cast<gint64>(kPeriodMs) * 1000, nullptr);
      return {sink, "alsa", nullptr};
    }
    gst_object_unref(sink);
  }
  return {quietSink(), "none", nullptr};
}

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Shared by the renderer, its pad probe (streaming thread) and the list of active outputs.
struct AudioOutputState {
  std::mutex lock;
  AudioOutputReport report;
  std::shared_ptr<AvSync> sync;  // under the lock
  // Streaming thread only, apart from construction.
  GstElement* sink = nullptr;  // not owned: the bin holds it
  GstClock* clock = nullptr;   // ALSA: the output's own clock
  std::unique_ptr<PulseOutput> pulse;
  DriftController controller{DriftController::Settings{kTargetDelayMs}};
  GstAudioInfo info{};
  GstAudioResampler* resampler = nullptr;
  gint inRate = 0;
  gint outRate = 0;
  int64_t written = 0;  // samples handed to the output since it was (re)started
  int dryRuns = 0;  // ALSA: times the output ran dry, as far as our count shows it
  int lastDryRuns = 0;
  bool wasPlaying = false;
  // The card's own part of the sound's way (its buffering), as the path declares it; NaN
  // until asked, once per stream.
  double cardLatencyMs = NAN;

  ~AudioOutputState() {
    if (clock) gst_object_unref(clock);
    if (resampler) gst_audio_resampler_free(resampler);
  }
};

namespace {

std::mutex registryLock;
std::list<std::weak_ptr<AudioOutputState>> registry;

// How long a sample handed to the output now waits before it is heard, in ms; NaN while the
// output cannot tell (not started, or the fake output). The sound server says so itself; for
// ALSA, the sink's clock counts the time of the sample being heard now from the stream's first
// sample, and what we handed over since counts from the same origin.
double outputDelayMs(AudioOutputState& s) {
  if (s.pulse) {
    const int64_t us = s.pulse->delayUs();
    return us < 0 ? NAN : static_cast<double>(us) / 1000.0;
  }
  if (!s.clock) return NAN;
  GstAudioClock* clock = GST_AUDIO_CLOCK(s.clock);
  // The raw position: the clock's adjustments for a pipeline's running time do not apply.
  const GstClockTime heard = clock->func(s.clock, clock->user_data);
  if (!GST_CLOCK_TIME_IS_VALID(heard)) return NAN;
  const double rate = GST_AUDIO_INFO_RATE(&s.info);
  // After the output ran dry it played silence, and goes on from there.
  const auto heardFrames = static_cast<int64_t>(
      gst_util_uint64_scale_int(heard, GST_AUDIO_INFO_RATE(&s.info), GST_SECOND));
  if (s.written < heardFrames) {
    if (s.wasPlaying) ++s.dryRuns;
    s.written = heardFrames;
  }
  return 1000.0 * static_cast<double>(s.written) / rate - static_cast<double>(heard) / 1e6;
}

void setUpResampler(AudioOutputState& s) {
  if (s.resampler) gst_audio_resampler_free(s.resampler);
  s.resampler = nullptr;
  const int rate = GST_AUDIO_INFO_RATE(&s.info);
  if (rate <= 0) return;
  s.inRate = s.outRate = rate * kRateScale;
  GstStructure* options = gst_structure_new_empty("resampler");
  gst_audio_resampler_options_set_quality(GST_AUDIO_RESAMPLER_METHOD_KAISER,
                                          GST_AUDIO_RESAMPLER_QUALITY_DEFAULT, s.inRate, s.outRate,
                                          options);
  // Left to choose, the resampler keeps a table of taps for every phase of the rates' ratio:
  // at these rates gigabytes of address space on the first correction, which a machine that
  // does not overcommit refuses (and the allocation failing aborts). Interpolated taps cost a
  // table of a fixed size.
  gst_structure_set(options, GST_AUDIO_RESAMPLER_OPT_FILTER_MODE,
                    GST_TYPE_AUDIO_RESAMPLER_FILTER_MODE,
                    GST_AUDIO_RESAMPLER_FILTER_MODE_INTERPOLATED, nullptr);
  s.resampler = gst_audio_resampler_new(
      GST_AUDIO_RESAMPLER_METHOD_KAISER, GST_AUDIO_RESAMPLER_FLAG_VARIABLE_RATE,
      GST_AUDIO_INFO_FORMAT(&s.info), GST_AUDIO_INFO_CHANNELS(&s.info), s.inRate, s.outRate,
      options);
  gst_structure_free(options);
}

GstBuffer* resample(AudioOutputState& s, GstBuffer* in) {
  const gint bpf = GST_AUDIO_INFO_BPF(&s.info);
  GstMapInfo inMap;
  if (!gst_buffer_map(in, &inMap, GST_MAP_READ)) return nullptr;
  const gsize inFrames = inMap.size / bpf;
  const gsize outFrames = gst_audio_resampler_get_out_frames(s.resampler, inFrames);
  GstBuffer* out = gst_buffer_new_allocate(nullptr, outFrames * bpf, nullptr);
  const auto copied = static_cast<GstBufferCopyFlags>(
      GST_BUFFER_COPY_FLAGS | GST_BUFFER_COPY_TIMESTAMPS | GST_BUFFER_COPY_META);
  gst_buffer_copy_into(out, in, copied, 0, -1);
  GstMapInfo outMap;
  gst_buffer_map(out, &outMap, GST_MAP_WRITE);
  gpointer inPlanes[1] = {inMap.data};
  gpointer outPlanes[1] = {outMap.data};
  gst_audio_resampler_resample(s.resampler, inPlanes, inFrames, outPlanes, outFrames);
  gst_buffer_unmap(out, &outMap);
  gst_buffer_unmap(in, &inMap);
  GST_BUFFER_DURATION(out) =
      gst_util_uint64_scale_int(outFrames, GST_SECOND, GST_AUDIO_INFO_RATE(&s.info));
  return out;
}

GstPadProbeReturn onData(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
  auto& s = **static_cast<std::shared_ptr<AudioOutputState>*>(user);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
      GstCaps* caps = nullptr;
      gst_event_parse_caps(event, &caps);
      GstAudioInfo next;
      if (gst_audio_info_from_caps(&next, caps) && !gst_audio_info_is_equal(&next, &s.info)) {
        s.info = next;
        setUpResampler(s);
        if (s.pulse && !s.pulse->open(GST_AUDIO_INFO_RATE(&next), GST_AUDIO_INFO_CHANNELS(&next),
                                      kBufferMs, kPeriodMs, kStartMs)) {
          // The server refused the format: the samples are still measured, not heard.
          s.pulse.reset();
          std::lock_guard lock(s.lock);
          s.report.output = "none";
        }
      }
      // New caps open the output afresh.
      s.cardLatencyMs = NAN;
      s.written = 0;
      s.wasPlaying = false;
      s.controller.restart();
      std::lock_guard lock(s.lock);
      s.report.rate = GST_AUDIO_INFO_RATE(&s.info);
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
      s.written = 0;
      s.wasPlaying = false;
      s.controller.restart();
    }
    return GST_PAD_PROBE_OK;
  }
  GstBuffer* in = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!in || !s.resampler) return GST_PAD_PROBE_OK;
  if (std::isnan(s.cardLatencyMs)) {
    s.cardLatencyMs = upstreamLatencyMs(pad);
  }
  const int rate = GST_AUDIO_INFO_RATE(&s.info);
  // What waits in the resampler is part of the delay too.
  const double latencyMs =
      1000.0 * static_cast<double>(gst_audio_resampler_get_max_latency(s.resampler)) / rate;
  // Until the server reads the stream its account means nothing, and what it cannot take yet
  // would be heard late once it starts: a card's buffer is kept, the older samples go.
  const bool serverReads = !s.pulse || s.pulse->playing();
  if (!serverReads) s.pulse->keepNewest(static_cast<int64_t>(kOpeningSlackMs * 1000));
  double delayMs = serverReads ? outputDelayMs(s) + latencyMs : NAN;
  // Far behind (the server took nothing for a while, as when it starts): catching up by
  // resampling would take seconds of lagging sound, so the excess goes at once.
  const double slackMs = s.controller.settled() ? kCatchUpMs : kOpeningSlackMs;
  if (s.pulse && std::isfinite(delayMs) && delayMs > kTargetDelayMs + slackMs) {
    s.pulse->skip(static_cast<int64_t>((delayMs - kTargetDelayMs) * 1000));
    delayMs = outputDelayMs(s) + latencyMs;
    s.controller.outputRanDry(nowSeconds());
  }
  const bool measured = std::isfinite(delayMs) && delayMs < kImplausibleMs;
  double correction = s.controller.correctionPpm();
  const int dryRuns = s.pulse ? s.pulse->underflows() : s.dryRuns;
  if (dryRuns != s.lastDryRuns) {
    s.lastDryRuns = dryRuns;
    s.controller.outputRanDry(nowSeconds());
  }
  if (measured) {
    s.wasPlaying = true;
    correction = s.controller.update(nowSeconds(), delayMs);
  }
  const gint outRate = static_cast<gint>(std::lround(s.inRate * (1.0 - correction * 1e-6)));
  if (outRate != s.outRate) {
    s.outRate = outRate;
    gst_audio_resampler_update(s.resampler, s.inRate, s.outRate, nullptr);
  }
  GstBuffer* out = resample(s, in);
  if (!out) return GST_PAD_PROBE_OK;
  if (s.pulse) {
    GstMapInfo map;
    if (gst_buffer_map(out, &map, GST_MAP_READ)) {
      s.pulse->write(map.data, map.size);
      gst_buffer_unmap(out, &map);
    }
  }
  const uint64_t inFrames = gst_buffer_get_size(in) / GST_AUDIO_INFO_BPF(&s.info);
  const uint64_t outFrames = gst_buffer_get_size(out) / GST_AUDIO_INFO_BPF(&s.info);
  gst_buffer_unref(in);
  GST_PAD_PROBE_INFO_DATA(info) = out;
  s.written += static_cast<int64_t>(outFrames);
  std::lock_guard lock(s.lock);
  AudioOutputReport& r = s.report;
  r.framesIn += inFrames;
  r.framesOut += outFrames;
  r.correctionPpm = correction;
  if (std::isfinite(s.controller.clockPpm())) r.driftPpm = s.controller.clockPpm();
  if (measured) {
    r.measured = true;
    r.delayMs = s.controller.smoothedDelayMs();
    // The fake output plays nothing: no picture waits for it.
    if (s.sync) s.sync->soundLatency(nowSeconds(), s.cardLatencyMs + r.delayMs);
  }
  r.underruns = dryRuns;
  if (s.pulse) r.skippedFrames = s.pulse->skippedFrames();
  return GST_PAD_PROBE_OK;
}

}  // namespace

std::shared_ptr<AudioRendererFilter> AudioRendererFilter::create() {
  ensureMediaRuntime();
  GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
  GstElement* resample = gst_element_factory_make("audioresample", nullptr);
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  Output output = makeOutput();
  if (!convert || !resample || !filter || !output.sink) {
    for (GstElement* e : {convert, resample, filter})
      if (e) gst_object_unref(gst_object_ref_sink(e));
    if (output.sink) gst_object_unref(output.sink);
    return nullptr;
  }
  // Interleaved float is what the drift resampler works on without loss.
  GstCaps* caps = gst_caps_from_string("audio/x-raw,format=F32LE,layout=interleaved");
  g_object_set(filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  // The graphs run unclocked; a synchronising sink would only add waiting.
  g_object_set(output.sink, "sync", FALSE, nullptr);
  GstElement* bin = gst_bin_new(nullptr);
  gst_bin_add_many(GST_BIN(bin), convert, resample, filter, output.sink, nullptr);
  gst_object_unref(output.sink);  // the bin holds it now
  gst_element_link_many(convert, resample, filter, output.sink, nullptr);
  GstPad* target = gst_element_get_static_pad(convert, "sink");
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", target));
  gst_object_unref(target);

  auto state = std::make_shared<AudioOutputState>();
  state->sink = output.sink;
  state->pulse = std::move(output.pulse);
  // Asked through the element, the clock is only given out while the output is open.
  if (GST_IS_AUDIO_BASE_SINK(output.sink)) {
    GstClock* clock = GST_AUDIO_BASE_SINK(output.sink)->provided_clock;
    if (clock && GST_IS_AUDIO_CLOCK(clock)) state->clock = GST_CLOCK(gst_object_ref(clock));
  }
  state->report.output = output.kind;
  state->report.targetMs = kTargetDelayMs;
  GstPad* into = gst_element_get_static_pad(output.sink, "sink");
  // The probe keeps the state alive for as long as the pad may call it.
  gst_pad_add_probe(into,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                 GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                    onData, new std::shared_ptr<AudioOutputState>(state),
                    [](gpointer p) { delete static_cast<std::shared_ptr<AudioOutputState>*>(p); });
  gst_object_unref(into);
  {
    std::lock_guard lock(registryLock);
    registry.push_back(state);
  }
  return std::make_shared<AudioRendererFilter>(bin, std::move(state));
}

AudioRendererFilter::AudioRendererFilter(GstElement* bin, std::shared_ptr<AudioOutputState> state)
    : MediaFilter(bin), state_(std::move(state)) {}

AudioRendererFilter::~AudioRendererFilter() {
  std::lock_guard lock(registryLock);
  registry.remove_if([this](const std::weak_ptr<AudioOutputState>& w) {
    auto s = w.lock();
    return !s || s == state_;
  });
}

void AudioRendererFilter::meetPicture(std::shared_ptr<AvSync> sync) {
  std::lock_guard lock(state_->lock);
  state_->sync = std::move(sync);
}

AudioOutputReport AudioRendererFilter::report() const {
  std::lock_guard lock(state_->lock);
  return state_->report;
}

std::vector<AudioOutputReport> AudioRendererFilter::activeOutputs() {
  std::vector<std::shared_ptr<AudioOutputState>> live;
  {
    std::lock_guard lock(registryLock);
    for (const auto& w : registry)
      if (auto s = w.lock()) live.push_back(std::move(s));
  }
  std::vector<AudioOutputReport> out;
  for (const auto& s : live) {
    std::lock_guard lock(s->lock);
    out.push_back(s->report);
  }
  return out;
}

}  // namespace tarvix::media
