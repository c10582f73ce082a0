#include "platform/media/PictureHold.h"

#include <gst/gst.h>

#include <chrono>
#include <thread>

#include "platform/media/AvSync.h"
#include "platform/media/MediaCaps.h"

namespace tarvix::media {

struct PictureHold::State {
  std::mutex lock;
  std::shared_ptr<AvSync> sync;
  // When the frame now on its way left the card's source; -1 before the first. Frames go
  // from the source to the queue on one thread, one at a time, so this is the frame that
  // reaches the queue next (or one dropped on the way, whose successor overwrites it).
  std::atomic<int64_t> leftCardNs{-1};
  // The card's own part of the way, as the path declares it; asked once per stream.
  std::atomic<bool> cardLatencyKnown{false};
  std::atomic<double> cardLatencyMs{0};

  std::shared_ptr<AvSync> currentSync() {
    std::lock_guard guard(lock);
    return sync;
  }
};

namespace {

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double seconds(int64_t ns) { return static_cast<double>(ns) / 1e9; }

// Marks a frame's buffer with when it left the card.
GstCaps* leftCardCaps() {
  static GstCaps* caps = gst_caps_new_empty_simple("timestamp/x-tarvix-left-card");
  return caps;
}

using StatePtr = std::shared_ptr<PictureHold::State>;

void freeState(gpointer p) { delete static_cast<StatePtr*>(p); }
PictureHold::State& stateOf(gpointer p) { return **static_cast<StatePtr*>(p); }

GstPadProbeReturn onLeftCard(GstPad*, GstPadProbeInfo*, gpointer user) {
  stateOf(user).leftCardNs.store(nowNs(), std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn onQueueInput(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
  PictureHold::State& s = stateOf(user);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    // A new stream (format) may come with another capture latency.
    const GstEventType type = GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info));
    if (type == GST_EVENT_CAPS || type == GST_EVENT_FLUSH_STOP) s.cardLatencyKnown = false;
    return GST_PAD_PROBE_OK;
  }
  const int64_t leftCard = s.leftCardNs.load(std::memory_order_relaxed);
  std::shared_ptr<AvSync> sync = s.currentSync();
  if (leftCard < 0 || !sync) return GST_PAD_PROBE_OK;
  if (!s.cardLatencyKnown.exchange(true)) s.cardLatencyMs = upstreamLatencyMs(pad);
  const int64_t now = nowNs();
  sync->pictureLatency(seconds(now), s.cardLatencyMs + static_cast<double>(now - leftCard) / 1e6);
  GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  gst_buffer_add_reference_timestamp_meta(buffer, leftCardCaps(), static_cast<GstClockTime>(leftCard),
                                          GST_CLOCK_TIME_NONE);
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  return GST_PAD_PROBE_OK;
}

// On the queue's own thread: the frame waits until its sound is heard.
GstPadProbeReturn onQueueOutput(GstPad*, GstPadProbeInfo* info, gpointer user) {
  PictureHold::State& s = stateOf(user);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstReferenceTimestampMeta* meta =
      buffer ? gst_buffer_get_reference_timestamp_meta(buffer, leftCardCaps()) : nullptr;
  std::shared_ptr<AvSync> sync = s.currentSync();
  if (!meta || !sync) return GST_PAD_PROBE_OK;
  const int64_t now = nowNs();
  const auto holdNs = static_cast<int64_t>(sync->holdMs(seconds(now)) * 1e6);
  const auto leftCard = static_cast<int64_t>(meta->timestamp);
  const int64_t wait = leftCard + holdNs - now;
  if (wait > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
  const int64_t shown = nowNs();
  sync->pictureShown(seconds(shown), s.cardLatencyMs + static_cast<double>(shown - leftCard) / 1e6);
  return GST_PAD_PROBE_OK;
}

}  // namespace

std::shared_ptr<PictureHold> PictureHold::create() {
  GstElement* queue = gst_element_factory_make("queue", nullptr);
  if (!queue) return nullptr;
  // Room for the frames a full hold keeps waiting at 60 fps and one more; past that the
  // oldest goes, as a late frame is worth less than the card's next.
  g_object_set(queue, "max-size-buffers", 8u, "max-size-bytes", 0u, "max-size-time",
               static_cast<guint64>(0), "leaky", 2, nullptr);
  auto hold = std::make_shared<PictureHold>();
  hold->queue_ = queue;
  hold->state_ = std::make_shared<State>();
  GstPad* in = gst_element_get_static_pad(queue, "sink");
  gst_pad_add_probe(in,
                    static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                 GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                    onQueueInput, new StatePtr(hold->state_), freeState);
  gst_object_unref(in);
  GstPad* out = gst_element_get_static_pad(queue, "src");
  gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, onQueueOutput, new StatePtr(hold->state_),
                    freeState);
  gst_object_unref(out);
  return hold;
}

PictureHold::~PictureHold() { stopWatching(); }

void PictureHold::stopWatching() {
  if (!watched_) return;
  gst_pad_remove_probe(watched_, watchProbe_);
  gst_object_unref(watched_);
  watched_ = nullptr;
  watchProbe_ = 0;
}

void PictureHold::meet(std::shared_ptr<AvSync> sync, GstPad* cardOutput) {
  {
    std::lock_guard guard(state_->lock);
    state_->sync = std::move(sync);
  }
  if (cardOutput == watched_) return;
  stopWatching();
  if (!cardOutput) return;
  watched_ = GST_PAD(gst_object_ref(cardOutput));
  watchProbe_ = gst_pad_add_probe(cardOutput, GST_PAD_PROBE_TYPE_BUFFER, onLeftCard,
                                  new StatePtr(state_), freeState);
}

}  // namespace tarvix::media
