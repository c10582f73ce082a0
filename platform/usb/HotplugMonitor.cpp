#include "platform/usb/HotplugMonitor.h"

#include <algorithm>
#include <mutex>

#include "platform/usb/UdevHotplugSource.h"

namespace tarvix::platform {
namespace {

std::mutex factoryMutex;
HotplugSourceFactory installedFactory;

}  // namespace

std::unique_ptr<HotplugSource> createHotplugSource() {
  HotplugSourceFactory factory;
  {
    std::lock_guard lock(factoryMutex);
    factory = installedFactory;
  }
  if (factory) return factory();
  return std::make_unique<UdevHotplugSource>();
}

void setHotplugSourceFactory(HotplugSourceFactory factory) {
  std::lock_guard lock(factoryMutex);
  installedFactory = std::move(factory);
}

HotplugMonitor::HotplugMonitor() : HotplugMonitor(createHotplugSource()) {}

HotplugMonitor::HotplugMonitor(std::unique_ptr<HotplugSource> source)
    : source_(std::move(source)) {}

int HotplugMonitor::subscribe(Subscriber subscriber) {
  int token = nextToken_++;
  subscribers_.push_back(std::make_shared<Entry>(Entry{token, std::move(subscriber)}));
  return token;
}

void HotplugMonitor::unsubscribe(int token) {
  auto it = std::find_if(subscribers_.begin(), subscribers_.end(),
                         [token](const auto& e) { return e->token == token; });
  if (it == subscribers_.end()) return;
  // A delivery in progress holds its own copy of the list; the cleared entry tells it to
  // skip this subscriber.
  (*it)->subscriber = nullptr;
  subscribers_.erase(it);
}

int HotplugMonitor::fd() const { return source_ ? source_->fd() : -1; }

int HotplugMonitor::dispatch() {
  if (!source_) return 0;
  std::vector<HotplugEvent> events;
  source_->readEvents(events);
  for (const HotplugEvent& event : events) {
    // Subscribers may subscribe or unsubscribe while being called.
    std::vector<std::shared_ptr<Entry>> current = subscribers_;
    for (const auto& entry : current) {
      if (entry->subscriber) {
        Subscriber call = entry->subscriber;  // survives an unsubscribe from inside the call
        call(event);
      }
    }
  }
  return static_cast<int>(events.size());
}

}  // namespace tarvix::platform
