#include "platform/media/DeviceCategories.h"

#include <gst/gst.h>

#include <atomic>
#include <mutex>

#include "platform/media/Decompressor.h"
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
  // The decompressor's place holds the decoder a compressed capture format needs, and passes
  // raw frames on untouched (see Decompressor). The colour converter converts and scales to
  // the window's size in one pass over the frame: a 1080p frame is read once, and only the
  // window's pixels are written. The picture fills the window as the window is shaped.
  entries.push_back({kAviDecompressorName, true, {}, false,
                     []() -> FilterRef { return Decompressor::create(); }, {}});
  entries.push_back({kColorSpaceConverterName, true, {}, false, [] {
                       FilterRef f = makeStock("videoconvertscale");
                       if (f) g_object_set(f->element(), "add-borders", FALSE, nullptr);
                       return f;
                     }, {}});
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
