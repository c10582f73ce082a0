#pragma once
// USB hot-plug notifications: one monitor, many subscribers. The monitor is driven by its
// owner's event loop: watch fd() for readability (a QSocketNotifier, poll()) and call
// dispatch() when it is readable. Nothing runs on a thread of its own.
//
// Every event covers a whole USB device (not an interface), any device of the machine: a
// subscriber that holds a capture device lets go of it on removal and discovers again.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvix::platform {

struct HotplugEvent {
  enum class Kind { Arrival, Removal };
  Kind kind = Kind::Arrival;
  // The device's port path (1-2.3): the same when it comes and when it leaves.
  std::string deviceId;
  int32_t vendorId = -1;  // -1 when not known
  int32_t productId = -1;
};

// Where the events come from: a udev monitor, or the emulator. Used on one thread.
class HotplugSource {
 public:
  virtual ~HotplugSource() = default;
  // Becomes readable when events may be pending; -1 when the source could not start (the
  // program then runs without hot-plug notifications).
  virtual int fd() const = 0;
  // Never blocks: appends what is pending, oldest first. May append nothing.
  virtual void readEvents(std::vector<HotplugEvent>& out) = 0;
};

// The source a new monitor gets: the udev one unless another factory was installed.
using HotplugSourceFactory = std::function<std::unique_ptr<HotplugSource>()>;
std::unique_ptr<HotplugSource> createHotplugSource();
// An empty factory puts the udev source back. Thread-safe.
void setHotplugSourceFactory(HotplugSourceFactory factory);

class HotplugMonitor {
 public:
  using Subscriber = std::function<void(const HotplugEvent&)>;

  // Starts watching at once, with the source in force at construction.
  HotplugMonitor();
  explicit HotplugMonitor(std::unique_ptr<HotplugSource> source);
  HotplugMonitor(const HotplugMonitor&) = delete;
  HotplugMonitor& operator=(const HotplugMonitor&) = delete;

  // A token for unsubscribe(), never 0. Subscribers are called in subscription order.
  int subscribe(Subscriber subscriber);
  // Safe from inside a subscriber: the one removed is not called again, also not for the
  // event being delivered.
  void unsubscribe(int token);

  // -1 when no notifications can arrive.
  int fd() const;
  bool available() const { return fd() >= 0; }

  // Reads the pending events and hands each to every subscriber. Returns how many events
  // were delivered.
  int dispatch();

 private:
  struct Entry {
    int token;
    Subscriber subscriber;
  };
  std::unique_ptr<HotplugSource> source_;
  std::vector<std::shared_ptr<Entry>> subscribers_;
  int nextToken_ = 1;
};

}  // namespace tarvix::platform
