#include "platform/media/MediaGraph.h"

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "common/log.h"
#include "platform/media/MediaRuntime.h"
#include "platform/media/ThreadHandoff.h"
#include "platform/os/ThreadPriority.h"

namespace tarvix::media {
namespace {

// Nothing runs a main loop for the graphs, so the bus is drained as messages are posted;
// errors are worth one line and are kept for the graph's owner, the rest (state changes, QoS,
// stream status) is dropped. A dropped message is the handler's to free: each one holds its
// source, and one left over keeps the whole pipeline, its devices and its bus's sockets alive.
// A streaming thread posts its own entering and leaving, so a graph that feeds a sound output
// raises the thread there, and puts it back before the pool takes it.
GstBusSyncReply drainBus(GstBus*, GstMessage* message, gpointer data) {
  StreamingEntry entry;
  auto& box = **static_cast<std::shared_ptr<MediaGraph::ErrorBox>*>(data);
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STREAM_STATUS && box.feedsSound) {
    GstStreamStatusType type;
    gst_message_parse_stream_status(message, &type, nullptr);
    if (type == GST_STREAM_STATUS_TYPE_ENTER) os::raiseThisThreadForSound();
    if (type == GST_STREAM_STATUS_TYPE_LEAVE) os::restoreThisThread();
  }
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    const std::string text = std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(message))) + ": " +
                             (error ? error->message : "error");
    log_message("media graph: %s", text.c_str());
    if (error) g_error_free(error);
    std::lock_guard lock(box.mutex);
    box.text = text;
  }
  gst_message_unref(message);
  return GST_BUS_DROP;
}

// A source whose outputs lead nowhere stays out of the run: a graph may hold a capture filter
// that nothing was connected to, and GStreamer would start it only to end its stream with a
// not-linked error (and hold the device busy meanwhile).
void holdBackUnconnectedSources(GstElement* pipeline) {
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = GST_ELEMENT(g_value_get_object(&item));
    bool outputs = false, connected = false;
    GST_OBJECT_LOCK(element);
    const bool source = element->numsinkpads == 0;
    for (GList* l = element->srcpads; l; l = l->next) {
      outputs = true;
      connected = connected || GST_PAD_PEER(GST_PAD(l->data)) != nullptr;
    }
    GST_OBJECT_UNLOCK(element);
    gst_element_set_locked_state(element, source && outputs && !connected);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

void releaseHeldSources(GstElement* pipeline) {
  GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    gst_element_set_locked_state(GST_ELEMENT(g_value_get_object(&item)), FALSE);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
}

std::atomic<int> gLivePipelines{0};

void pipelineFinalized(gpointer, GObject*) { gLivePipelines.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace

int MediaGraph::livePipelines() { return gLivePipelines.load(std::memory_order_relaxed); }

MediaGraph::MediaGraph() {
  ensureMediaRuntime();
  pipeline_ = gst_pipeline_new(nullptr);
  if (!pipeline_) return;
  gLivePipelines.fetch_add(1, std::memory_order_relaxed);
  g_object_weak_ref(G_OBJECT(pipeline_), pipelineFinalized, nullptr);
  gst_object_ref_sink(pipeline_);
  // The bus may outlive this object (a stray reference keeps the pipeline): it holds the box
  // it writes to.
  GstBus* bus = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus, drainBus, new std::shared_ptr<ErrorBox>(errors_), [](gpointer p) {
    // The bus goes with the last reference to it, which a streaming thread may hold.
    StreamingEntry entry;
    delete static_cast<std::shared_ptr<ErrorBox>*>(p);
  });
  gst_object_unref(bus);
}

void MediaGraph::feedsSound() { errors_->feedsSound = true; }

std::string MediaGraph::lastError() const {
  std::lock_guard lock(errors_->mutex);
  return errors_->text;
}

MediaGraph::~MediaGraph() {
  if (!pipeline_) return;
  releaseHeldSources(pipeline_);
  markHandOff();
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  markTakeOver();
  gst_object_unref(pipeline_);
}

bool MediaGraph::add(MediaFilter& filter, const std::string& name) {
  GstElement* element = filter.element();
  if (!pipeline_ || !element || GST_OBJECT_PARENT(element)) return false;
  if (!gst_object_set_name(GST_OBJECT(element), name.c_str())) return false;
  return gst_bin_add(GST_BIN(pipeline_), element);
}

bool MediaGraph::connectDirect(Pin& output, Pin& input) {
  if (!output.pad() || !input.pad() || !output.isOutput() || input.isOutput()) return false;
  // Checking the caps (not only the templates) is what makes an incompatible pair fail here
  // rather than at the first buffer.
  return gst_pad_link_full(output.pad(), input.pad(),
                           static_cast<GstPadLinkCheck>(GST_PAD_LINK_CHECK_HIERARCHY |
                                                        GST_PAD_LINK_CHECK_CAPS)) == GST_PAD_LINK_OK;
}

bool MediaGraph::run() {
  if (!pipeline_) return false;
  holdBackUnconnectedSources(pipeline_);
  markHandOff();
  const bool ok = gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
  markTakeOver();
  return ok;
}

bool MediaGraph::stop() {
  if (!pipeline_) return false;
  // READY keeps devices open and formats set, like a stopped graph; the source threads are
  // joined on the way down.
  markHandOff();
  const bool ok = gst_element_set_state(pipeline_, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
  markTakeOver();
  return ok;
}

void MediaGraph::halt() {
  if (!pipeline_) return;
  releaseHeldSources(pipeline_);
  markHandOff();
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  markTakeOver();
}

int MediaGraph::state(bool* failed) const {
  if (failed) *failed = false;
  if (!pipeline_) return kGraphStopped;
  GstState current = GST_STATE_NULL;
  GstState pending = GST_STATE_VOID_PENDING;
  const GstStateChangeReturn r = gst_element_get_state(pipeline_, &current, &pending, 0);
  if (r == GST_STATE_CHANGE_FAILURE && failed) *failed = true;
  switch (current) {
    case GST_STATE_PLAYING: return kGraphRunning;
    case GST_STATE_PAUSED: return kGraphPaused;
    default: return kGraphStopped;
  }
}

void MediaGraph::removeClock() {
  if (pipeline_) gst_pipeline_use_clock(GST_PIPELINE(pipeline_), nullptr);
}

bool MediaGraph::clocked() const {
  if (!pipeline_) return false;
  GstClock* clock = gst_element_get_clock(pipeline_);
  if (!clock) return false;
  gst_object_unref(clock);
  return true;
}

}  // namespace tarvix::media
