#include "platform/media/DeviceCategories.h"

#include <gst/gst.h>

#include <atomic>
#include <mutex>

#include "platform/media/FormatStage.h"
#include "platform/media/MediaRuntime.h"
#include "platform/media/SystemDeviceSource.h"

namespace tarvix::media {
namespace {

std::mutex sourceLock;
std::shared_ptr<DeviceSource> installedSource;
std::atomic<uint64_t> probes{0};

std::vector<DeviceEntry> stockFilters() {
  std::vector<DeviceEntry> entries;
  // Both follow the capture format (see FormatStage): the decompressor's place holds the
  // decoder a compressed format needs and passes raw frames on; the colour converter converts
  // and scales to the window's size, reading each 1080p frame only once.
  entries.push_back({kAviDecompressorName, true, {}, false,
                     []() -> FilterRef { return FormatStage::makeDecompressor(); }, {}});
  entries.push_back({kColorSpaceConverterName, true, {}, false,
                     []() -> FilterRef { return FormatStage::makeColourConverter(); }, {}});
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
