#include "platform/media/DeviceCategories.h"

#include <gst/gst.h>

#include <atomic>
#include <mutex>

#include "platform/media/MediaRuntime.h"
#include "platform/media/SystemDeviceSource.h"

namespace tarvix::media {
namespace {

std::mutex sourceLock;
std::shared_ptr<DeviceSource> installedSource;
std::atomic<uint64_t> probes{0};

FilterRef makeStock(const char* factory) {
  ensureMediaRuntime();
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (!element) return nullptr;
  return std::make_shared<MediaFilter>(element);
}

std::vector<DeviceEntry> stockFilters() {
  std::vector<DeviceEntry> entries;
  // The chain asks for the decompressor before the colour converter. Capture devices here
  // deliver raw frames, so the decompressor's place is taken by the scaler that fits the
  // frames to the window: scaling a 1080p frame down before converting its colours costs a
  // fraction of converting first.
  entries.push_back({kAviDecompressorName, true, {}, false, [] {
                       FilterRef f = makeStock("videoscale");
                       if (f) g_object_set(f->element(), "add-borders", FALSE, nullptr);
                       return f;
                     }, {}});
  entries.push_back({kColorSpaceConverterName, true, {}, false, [] { return makeStock("videoconvert"); }, {}});
  return entries;
}

}  // namespace

void installDeviceSource(std::shared_ptr<DeviceSource> source) {
  std::lock_guard lock(sourceLock);
  installedSource = std::move(source);
}

std::vector<DeviceEntry> enumerateDevices(DeviceCategory category) {
  if (category == DeviceCategory::LegacyFilters) return stockFilters();
  std::shared_ptr<DeviceSource> source;
  {
    std::lock_guard lock(sourceLock);
    source = installedSource;
  }
  if (!source) source = systemDeviceSource();
  ++probes;
  return source->list(category);
}

uint64_t deviceProbes() { return probes.load(); }

}  // namespace tarvix::media
