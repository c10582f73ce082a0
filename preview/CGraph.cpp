/*
 * Implements the base graph operations on one MediaGraph held in graphBuilder_. CreateGraphBuilder
 * swaps in a fresh pipeline under graphLock_ and forgets the device lists cached in probed_.
 * FindFilter binds a device from those per-category lists. AddFilter, ConnectFilters, Run, Stop
 * and GetState then work on the current pipeline, and log and fail when there is none.
 * ReleaseGraph, also run by the destructor, detaches the pipeline under the lock and destroys it
 * outside the lock.
 */
#include "preview/CGraph.h"

#include <string>
#include <utility>

#include "common/log.h"
#include "common/text.h"

using tarvix::copyWide;
using tarvix::toUtf8;
using tarvix::media::DeviceEntry;
using tarvix::media::MediaGraph;
using tarvix::media::Pin;

namespace {

// Size in wide characters of the caller's friendlyName buffer, the limit handed to copyWide.
constexpr size_t kFriendlyNameChars = 128;

// Prefix means found at position 0, exact means equal, and any other mode value, Substring
// included, means found anywhere; e.g. L"USB" in L"QX4100 USB" is found at 7, so prefix fails and
// substring passes.
bool nameTest(const std::wstring& candidate, const std::wstring& search, int mode) {
  const size_t at = candidate.find(search);
  switch (mode) {
    case FindFilterPrefix: return at == 0;
    case FindFilterExact: return candidate == search;
    default: return at != std::wstring::npos;
  }
}

// The same three tests on the narrow forms that toUtf8 produced.
bool nameTest(const std::string& candidate, const std::string& search, int mode) {
  const size_t at = candidate.find(search);
  switch (mode) {
    case FindFilterPrefix: return at == 0;
    case FindFilterExact: return candidate == search;
    default: return at != std::string::npos;
  }
}

}  // namespace

CGraph::~CGraph() { ReleaseGraph(); }

// The new pipeline is built before the old one is touched, so a failed construction leaves the
// current graph and its cached lists in place. The old graph moved into old is destroyed when the
// function returns, outside the lock, and clearing probed_ makes the next FindFilter list devices
// again.
int CGraph::CreateGraphBuilder() {
  auto graph = std::make_unique<MediaGraph>();
  if (!graph->valid()) {
    trace_message("CGraph::CreateGraphBuilder( 1 × CoCreateInstance(IID_IGraphBuilder) ) ERROR!!");
    return 0;
  }
  std::unique_ptr<MediaGraph> old;
  {
    std::lock_guard lock(graphLock_);
    old = std::exchange(graphBuilder_, std::move(graph));
  }
  probed_.clear();
  return 1;
}

// Lists a category on first use and caches the result; an empty list is cached too, so that
// category stays empty until the graph is created again.
const std::vector<DeviceEntry>& CGraph::devicesOf(DeviceCategory category) {
  auto it = probed_.find(category);
  if (it == probed_.end()) it = probed_.emplace(category, tarvix::media::enumerateDevices(category)).first;
  return it->second;
}

int CGraph::FindFilter(DeviceCategory category, const wchar_t* name, int index, FilterRef* filter,
                       wchar_t* friendlyName, int mode) {
  // The search name may live in the output buffer; keep it before anything is written.
  const std::wstring search = name ? name : L"";
  const std::string searchA = toUtf8(search);
  const std::vector<DeviceEntry>& entries = devicesOf(category);
  if (entries.empty()) {
    trace_message("CGraph::FindFilter( 2 × CreateClassEnumerator() ) ERROR!!");
    return 0;
  }
  // An entry without a bind function, or whose bind yields null, is refused and the search goes
  // on; skip is already 0 by then, so the next passing entry is taken in its place. Returns 1 only
  // when filter is non-null: without an output pointer the entry is still bound and its name
  // copied, but the result is 0.
  auto take = [&](const DeviceEntry& entry, const std::string& nameA) {
    FilterRef bound = entry.bind ? entry.bind() : nullptr;
    if (!bound) return false;
    if (filter) *filter = std::move(bound);
    if (friendlyName) copyWide(friendlyName, kFriendlyNameChars, entry.friendlyName);
    trace_message("CGraph::FindFilter( \"%s\" )", nameA.c_str());
    return true;
  };
  // The card's own function, found through the USB device above it: its name may be cut
  // (card names hold 31 bytes), renamed by a sound server, or shared with another card.
  const bool placed = !usbPort_.empty() && category != DeviceCategory::LegacyFilters;
  // First pass: the first entry on usbPort_ that has a friendly name and binds wins, whatever its
  // name and whatever index says.
  if (placed) {
    for (const DeviceEntry& entry : entries) {
      if (entry.usbPort != usbPort_ || !entry.hasFriendlyName) continue;
      if (take(entry, toUtf8(entry.friendlyName))) return filter ? 1 : 0;
    }
  }
  // index counts passing entries; with passing entries A, B and C, index 1 skips A and takes B.
  int skip = index;
  for (const DeviceEntry& entry : entries) {
    if (entry.usbDevice) trace_message(" Find device => %s", entry.devicePath.c_str());
    if (!entry.hasFriendlyName) continue;
    // In placed mode, entries with any USB port are skipped, because those on usbPort_ were
    // already tried in the first pass.
    if (placed && !entry.usbPort.empty()) continue;  // another card's
    // The second test runs on the local multibyte forms, where characters that cannot be
    // encoded have all become the same replacement character.
    const std::string candidateA = toUtf8(entry.friendlyName);
    // An entry passes when the search name occurs in either the wide or the narrow form and the
    // mode test then holds in either form.
    if (entry.friendlyName.find(search) == std::wstring::npos &&
        candidateA.find(searchA) == std::string::npos)
      continue;
    if (!nameTest(entry.friendlyName, search, mode) && !nameTest(candidateA, searchA, mode)) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    if (take(entry, candidateA)) return filter ? 1 : 0;
  }
  // Also reached when entries passed but none of them could be bound.
  trace_message("CGraph::FindFilter( 3 × \"%s\" ) ERROR!!", searchA.c_str());
  return 0;
}

// A null name is added as an empty name; a missing graph, a null filter or a refused add each give
// 0.
int CGraph::AddFilter(const FilterRef& filter, const wchar_t* name) {
  if (!graphBuilder_) {
    trace_message("CGraph::AddFilter( 1 × NULL ) ERROR!!");
    return 0;
  }
  const std::string nameA = toUtf8(name ? name : L"");
  if (!filter || !graphBuilder_->add(*filter, nameA)) {
    trace_message("CGraph::AddFilter( \"%s\" × 2 ) ERROR!!", nameA.c_str());
    return 0;
  }
  return 1;
}

// Tries every output pin of upstream against every input pin of downstream in order and stops at
// the first direct connection. lastOut and lastIn keep the last pair tried for the failure trace;
// they stay empty when upstream has no output pin or downstream no input pin.
int CGraph::ConnectFilters(const FilterRef& upstream, const FilterRef& downstream) {
  if (!graphBuilder_ || !upstream || !downstream) {
    trace_message("CGraph::ConnectFilters( 1 × NULL ) ERROR!!");
    return 0;
  }
  if (!upstream->element() || !downstream->element()) {
    trace_message("CGraph::ConnectFilters( 2 × EnumPins ) ERROR!!");
    return 0;
  }
  std::vector<Pin> outputs = upstream->pins();
  std::vector<Pin> inputs = downstream->pins();
  trace_message("CGraph::ConnectFilters( \"%s\" × \"%s\" )", upstream->name().c_str(),
                downstream->name().c_str());
  std::string lastOut, lastIn;
  for (Pin& out : outputs) {
    if (!out.isOutput()) continue;
    lastOut = out.name();
    for (Pin& in : inputs) {
      if (in.isOutput()) continue;
      lastIn = in.name();
      if (MediaGraph::connectDirect(out, in)) {
        trace_message("CGraph::ConnectPins( \"%s\" × \"%s\" )", lastOut.c_str(), lastIn.c_str());
        return 1;
      }
    }
  }
  trace_message("CGraph::ConnectPins( 4 × \"%s\" × \"%s\" ) ERROR!!", lastOut.c_str(), lastIn.c_str());
  return 0;
}

// Works without a graph. A peer counts when its filter's name occurs anywhere within downstream's
// name, so a peer named "renderer" also matches a downstream named "renderer2".
int CGraph::DisconnectFilters(const FilterRef& upstream, const FilterRef& downstream) {
  if (!upstream || !downstream) return 0;
  if (!upstream->element() || !downstream->element()) {
    trace_message("CGraph::DisconnectFilters( 2 × EnumPins ) ERROR!!");
    return 0;
  }
  const std::string downName = downstream->name();
  trace_message("CGraph::DisconnectFilters( \"%s\" × \"%s\" )", upstream->name().c_str(),
                downName.c_str());
  for (Pin& out : upstream->pins()) {
    if (!out.isOutput()) continue;
    std::optional<Pin> peer = out.connectedTo();
    if (!peer) continue;
    if (downName.find(peer->filterName()) == std::string::npos) continue;
    // The peer's name is taken before disconnect, for the trace that follows.
    const std::string peerName = peer->name();
    out.disconnect();
    trace_message("CGraph::DisconnectPins( \"%s\" × \"%s\" )", out.name().c_str(), peerName.c_str());
  }
  return 1;
}

void CGraph::FeedsSound() {
  if (graphBuilder_) graphBuilder_->feedsSound();
}

// Without a pipeline it logs and returns 0. The result of the first run call is ignored.
int CGraph::Run() {
  if (!graphBuilder_) {
    trace_message("CGraph::Run( 1 × NULL ) ERROR!!");
    return 0;
  }
  graphBuilder_->removeClock();
  // The first attempt may leave a state change half done; the second one decides.
  graphBuilder_->run();
  if (!graphBuilder_->run()) {
    trace_message("CGraph::Run( 2 ) ERROR!!");
    return 0;
  }
  return 1;
}

int CGraph::Stop() {
  if (!graphBuilder_) {
    trace_message("CGraph::Stop( 1 × NULL ) ERROR!!");
    return 0;
  }
  if (!graphBuilder_->stop()) {
    trace_message("CGraph::Stop( 2 ) ERROR!!");
    return 0;
  }
  return 1;
}

// Without a pipeline it answers stopped; when the query fails, the failure is logged and the state
// is still returned.
int CGraph::GetState() {
  if (!graphBuilder_) {
    trace_message("CGraph::GetState( 1 × NULL ) ERROR!!");
    return tarvix::media::kGraphStopped;
  }
  bool failed = false;
  const int state = graphBuilder_->state(&failed);
  if (failed) trace_message("CGraph::GetState( 2 ) ERROR!!");
  return state;
}

int CGraph::ReleaseGraph() {
  // Taken down outside the lock: that waits for the pipeline's threads.
  std::unique_ptr<MediaGraph> old;
  {
    std::lock_guard lock(graphLock_);
    old = std::move(graphBuilder_);
  }
  // Destroying a null pointer is a no-op, so repeated calls return 1 without work.
  old.reset();
  probed_.clear();
  return 1;
}

std::string CGraph::GraphError() const {
  std::lock_guard lock(graphLock_);
  return graphBuilder_ ? graphBuilder_->lastError() : std::string();
}

// false when there is no graph.
bool CGraph::HasClock() const { return graphBuilder_ && graphBuilder_->clocked(); }

// Does nothing when there is no graph.
void CGraph::HaltStreaming() {
  if (graphBuilder_) graphBuilder_->halt();
}
