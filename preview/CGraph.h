#pragma once
// Base of both media graphs: owns one media graph and the operations the video and audio
// graphs are built from (find a device or stock filter by friendly name, add, connect pin to
// pin, run, stop, state, release). Knows nothing of video or audio.
//
// One thread at a time (the connection's media work); the graph's streaming threads never
// call in here. GraphError alone may be asked from any thread. Results: 1 success, 0 failure,
// except GetState. Failures write the trace lines of the class ("×" as UTF-8).

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/DeviceCategories.h"
#include "platform/media/MediaFilter.h"
#include "platform/media/MediaGraph.h"

// Name test of FindFilter on a candidate's friendly name.
enum FindFilterMode : int {
  FindFilterPrefix = 0,     // the name starts with the search name
  FindFilterSubstring = 1,  // the search name occurs anywhere (also any unknown mode)
  FindFilterExact = 2,      // the names are equal
};

class CGraph {
 public:
  using FilterRef = tarvix::media::FilterRef;
  using DeviceCategory = tarvix::media::DeviceCategory;

  CGraph() = default;
  virtual ~CGraph();
  CGraph(const CGraph&) = delete;
  CGraph& operator=(const CGraph&) = delete;

  int CreateGraphBuilder();
  // Binds the (index+1)-th entry of the category that passes the name tests. Each category is
  // listed once per graph creation (a device probe can take a while), and later searches of
  // the same graph look in that list. friendlyName
  // (128 wide characters, may be the same buffer as name) receives the entry's name, cut to
  // 127 characters. Entries that cannot be bound are passed over without using up the index.
  //
  // With a USB device set (SetUsbPort), a capture device of that USB device is the one taken,
  // whatever its name; entries of other USB devices are never taken, and the name tests only
  // decide among entries that belong to no known USB device.
  int FindFilter(DeviceCategory category, const wchar_t* name, int index, FilterRef* filter,
                 wchar_t* friendlyName, int mode);
  // The USB device (port path) whose capture functions this graph shows; empty: names only.
  void SetUsbPort(const std::string& usbPort) { usbPort_ = usbPort; }
  int AddFilter(const FilterRef& filter, const wchar_t* name);
  // One output pin of upstream to one input pin of downstream, pairs tried in pin order; no
  // filter is ever inserted between them.
  int ConnectFilters(const FilterRef& upstream, const FilterRef& downstream);
  // Breaks every connection from upstream's outputs into downstream. 1 also when there was none.
  int DisconnectFilters(const FilterRef& upstream, const FilterRef& downstream);
  // Removes the graph's clock first: samples are rendered as they arrive.
  int Run();
  // Returns once no streaming thread of the graph runs any more.
  int Stop();
  // tarvix::media::kGraphStopped, kGraphPaused or kGraphRunning, answered at once.
  int GetState();
  // Releases the graph and every filter in it. Safe to repeat.
  int ReleaseGraph();

  // Whether the running graph has a clock (diagnostics and tests).
  bool HasClock() const;
  // The last error the graph's pipeline reported since it was created; empty when none.
  // Any thread.
  std::string GraphError() const;

 protected:
  // Brings every streaming thread to a halt whatever the state; used before filters that the
  // streaming threads reach are released.
  void HaltStreaming();
  // The graph's streaming threads feed a sound output (see MediaGraph::feedsSound).
  void FeedsSound();

 private:
  const std::vector<tarvix::media::DeviceEntry>& devicesOf(DeviceCategory category);

  // The one pipeline serves as graph builder, media control and media filter alike. Replaced
  // under graphLock_, which GraphError takes to read it from another thread.
  std::unique_ptr<tarvix::media::MediaGraph> graphBuilder_;
  mutable std::mutex graphLock_;
  std::string usbPort_;
  // What each category listed since the graph was created.
  std::map<DeviceCategory, std::vector<tarvix::media::DeviceEntry>> probed_;
};
