#pragma once
// A media graph: one GStreamer pipeline holding the filters that were added to it.
// One thread at a time (whichever builds and runs the graph); the pipeline's streaming
// threads never call into this object.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/media/MediaFilter.h"

typedef struct _GstElement GstElement;

namespace tarvix::media {

enum GraphState : int { kGraphStopped = 0, kGraphPaused = 1, kGraphRunning = 2 };

class MediaGraph {
 public:
  MediaGraph();
  // Stops the pipeline (joining its streaming threads) and releases every filter in it.
  ~MediaGraph();
  MediaGraph(const MediaGraph&) = delete;
  MediaGraph& operator=(const MediaGraph&) = delete;

  // False when the framework could not create a pipeline.
  bool valid() const { return pipeline_ != nullptr; }

  // Adds the filter under `name`. Fails when the name is taken in this graph or the filter
  // already belongs to a graph.
  bool add(MediaFilter& filter, const std::string& name);

  // Links an output pin to an input pin directly: nothing is ever inserted between them, so
  // the link fails when their formats cannot meet or either pin is already linked.
  static bool connectDirect(Pin& output, Pin& input);

  // Returns once the graph is running (live sources streaming); false on failure.
  bool run();
  // Returns once every streaming thread of the graph has stopped.
  bool stop();
  // Takes the pipeline all the way down (devices closed); returns once its threads are gone.
  void halt();
  // Answers at once (0 ms): kGraphStopped, kGraphPaused or kGraphRunning. A state change in
  // progress answers the state reached so far; `failed` tells that the last change failed.
  int state(bool* failed) const;

  // Without a clock the graph renders every sample on receipt.
  void removeClock();
  // The graph's streaming threads hand a sound output its samples every few ms: each takes a
  // sound server's priority while it streams for this graph (see os/ThreadPriority).
  void feedsSound();
  bool clocked() const;

  GstElement* pipeline() const { return pipeline_; }

  // The last error the pipeline reported while it ran ("element: message"); empty when none.
  // Any thread.
  std::string lastError() const;
  struct ErrorBox {
    std::mutex mutex;
    std::string text;
    std::atomic<bool> feedsSound{false};
  };

  // Pipelines of this process not yet finalized, whoever still holds them: a graph that was
  // released but is kept alive by a stray reference keeps its bus's sockets and threads.
  static int livePipelines();

 private:
  GstElement* pipeline_ = nullptr;
  std::shared_ptr<ErrorBox> errors_ = std::make_shared<ErrorBox>();
};

}  // namespace tarvix::media
