/*
 * Generates the emulated card's audio through a GStreamer appsrc. create() builds the element and
 * registers onNeedData, which calls pushNextBuffer() on the streaming thread each time appsrc asks
 * for data. The constructor renders one 10 ms tone buffer once. pushNextBuffer() waits until the
 * next buffer is due by the card's clock, then pushes a timestamped copy of it.
 */
#include "emulator/EmulatedAudioSource.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cmath>
#include <thread>

#include "platform/media/MediaCaps.h"
#include "platform/media/MediaRuntime.h"
#include "platform/media/ThreadHandoff.h"

namespace tarvix::emu {
namespace {

constexpr int kToneHz = 1000;
// At 48 kHz a 1 kHz cycle is 48 samples, so 480 samples hold exactly ten cycles and the buffer
// repeats with no click at its seam.
constexpr int kFramesPerBuffer = 480;  // 10 ms, ten periods of the tone
constexpr auto kPeriod = std::chrono::milliseconds(10);
constexpr auto kResyncAfter = std::chrono::milliseconds(100);

void onNeedData(GstAppSrc*, guint, gpointer self) {
  media::StreamingEntry entry;
  static_cast<EmulatedAudioSource*>(self)->pushNextBuffer();
}

}  // namespace

std::shared_ptr<EmulatedAudioSource> EmulatedAudioSource::create(int deviceNumber, bool signal,
                                                                 int clockPpm) {
  media::ensureMediaRuntime();
  GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
  // Null when GStreamer cannot make an appsrc element.
  if (!appsrc) return nullptr;
  auto source = std::make_shared<EmulatedAudioSource>(appsrc, deviceNumber, signal, clockPpm);
  GstAppSrcCallbacks callbacks{};
  callbacks.need_data = onNeedData;
  // The user data is the raw object pointer with no destroy notify; onNeedData casts it back.
  gst_app_src_set_callbacks(GST_APP_SRC(appsrc), &callbacks, source.get(), nullptr);
  return source;
}

EmulatedAudioSource::EmulatedAudioSource(GstElement* appsrc, int deviceNumber, bool signal,
                                         int clockPpm)
    : MediaFilter(appsrc), signal_(signal), clockPpm_(clockPpm) {
  // Each frame is 2 channels × 2 bytes = 4 bytes, and 48000 × 4 = 192000 bytes per second.
  media::AudioFormat format{kChannels, kBits, kRate, 4, kRate * 4};
  GstCaps* caps = media::capsFromAudioFormat(format);
  // A buffer's first sample waited a whole period in the card before the buffer left it.
  g_object_set(appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "block", FALSE,
               "max-buffers", static_cast<guint64>(4), "caps", caps, "min-latency",
               static_cast<gint64>(std::chrono::nanoseconds(kPeriod).count()), nullptr);
  gst_caps_unref(caps);

  // 480 frames × 4 bytes = 1920 bytes of interleaved left/right samples.
  buffer_ = gst_buffer_new_allocate(nullptr, kFramesPerBuffer * 4, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer_, &map, GST_MAP_WRITE);
  auto* samples = reinterpret_cast<int16_t*>(map.data);
  for (int i = 0; i < kFramesPerBuffer; ++i) {
    const double phase = 2.0 * M_PI * kToneHz * i / kRate;
    // Device 2 gets 8192 on the left and 2048 on the right; the 4:1 ratio keeps the 12 dB
    // left/right difference for every device.
    samples[2 * i] = static_cast<int16_t>(std::lround(leftAmplitude(deviceNumber) * std::sin(phase)));
    samples[2 * i + 1] = static_cast<int16_t>(std::lround(rightAmplitude(deviceNumber) * std::sin(phase)));
  }
  gst_buffer_unmap(buffer_, &map);
}

EmulatedAudioSource::~EmulatedAudioSource() {
  if (buffer_) gst_buffer_unref(buffer_);
}

bool EmulatedAudioSource::getAudioFormat(media::AudioFormat& out) {
  // Works out to the constructor's values: 2 × 16 / 8 = 4 bytes per frame and 192000 bytes per
  // second.
  out = {kChannels, kBits, kRate, kChannels * kBits / 8, kChannels * kBits * kRate / 8};
  return true;
}

bool EmulatedAudioSource::setAudioFormat(const media::AudioFormat& format) {
  // Nothing is changed: only the one fixed format is accepted.
  return format.channels == kChannels && format.bits == kBits && format.rate == kRate;
}

void EmulatedAudioSource::pushNextBuffer() {
  // Nothing to send: appsrc waits until a flush ends the wait.
  if (!signal_) return;
  const auto now = std::chrono::steady_clock::now();
  // The card's period in true time: 10 ms shortened by a fast clock, lengthened by a slow one.
  const auto due = [this](uint64_t n) {
    const int64_t periodNs = std::chrono::nanoseconds(kPeriod).count();
    // Wide enough for days of buffers.
    const long double ns = static_cast<long double>(n) * periodNs * 1e6L / (1e6L + clockPpm_);
    return epoch_ + std::chrono::nanoseconds(static_cast<int64_t>(ns));
  };
  // A default time_point means no buffer has been pushed yet.
  const bool started = epoch_ != std::chrono::steady_clock::time_point{};
  // More than 100 ms late: the schedule restarts from now, and the overrun is counted on every
  // call except the first.
  if (!started || now - due(sinceEpoch_) > kResyncAfter) {
    if (started) overruns_.fetch_add(1);
    epoch_ = now;
    sinceEpoch_ = 0;
  } else if (due(sinceEpoch_) > now) {
    std::this_thread::sleep_until(due(sinceEpoch_));
  }
  // Copied so the template stays unchanged; appsrc takes ownership of the copy when it is pushed.
  GstBuffer* buffer = gst_buffer_copy(buffer_);
  const GstClockTime period = std::chrono::nanoseconds(kPeriod).count();
  // sequence_ is never reset, so timestamps and offsets stay contiguous across resyncs. Example:
  // sequence 3 gives PTS 30 ms and offset 1440.
  GST_BUFFER_PTS(buffer) = sequence_ * period;
  GST_BUFFER_DURATION(buffer) = period;
  GST_BUFFER_OFFSET(buffer) = sequence_ * kFramesPerBuffer;
  ++sequence_;
  ++sinceEpoch_;
  framesSent_.fetch_add(kFramesPerBuffer);
  gst_app_src_push_buffer(GST_APP_SRC(element()), buffer);
}

}  // namespace tarvix::emu
