#pragma once
// Helpers for the media tests: a virtual X server of the test's own, a frame surface that
// counts what the fall-back renderer paints, and a device source made of plain entries.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/types.h"
#include "platform/media/DeviceCategories.h"

namespace tarvix::test {

// Xvfb on a free display number, with DISPLAY pointing at it until destruction (which kills
// the server and restores DISPLAY). started() is false when no server could be started.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  bool started() const { return pid_ > 0; }
  const std::string& name() const { return name_; }

 private:
  int pid_ = -1;
  std::string name_;
  std::string previous_;
  bool hadPrevious_ = false;
};

class CountingSurface : public FrameSurface {
 public:
  CountingSurface(int width, int height) : width_(width), height_(height) {}
  void presentFrame(const uint8_t* pixels, int width, int height, int stride) override;
  void clientSize(int& width, int& height) const override {
    width = width_.load();
    height = height_.load();
  }
  void resize(int width, int height) {
    width_ = width;
    height_ = height;
  }
  std::atomic<int> frames{0};
  std::atomic<int> lastWidth{0};
  std::atomic<int> lastHeight{0};
  std::atomic<uint32_t> firstPixel{0};
  // The BGRx pixel at 3/32 of the width, half-way down: inside the emulated picture's first
  // colour bar and never under its moving stripe.
  std::atomic<uint32_t> barPixel{0};
  // Likewise one in each of the eight colour bars, at (4k + 3)/32 of the width.
  std::array<std::atomic<uint32_t>, 8> bars{};

 private:
  std::atomic<int> width_;
  std::atomic<int> height_;
};

// Per category, the entries a test lists. Install with media::installDeviceSource.
class ListedDevices : public media::DeviceSource {
 public:
  std::vector<media::DeviceEntry> list(media::DeviceCategory category) override {
    return category == media::DeviceCategory::KsCapture          ? ks
           : category == media::DeviceCategory::AudioInputDevice ? audio
                                                                 : video;
  }
  std::vector<media::DeviceEntry> video, audio, ks;
};

// Installs a device source for the scope; restores the system's at the end.
class ScopedDeviceSource {
 public:
  explicit ScopedDeviceSource(std::shared_ptr<media::DeviceSource> source);
  ~ScopedDeviceSource();
};

// One row of pixels of what the X server shows in window `xid`; empty without a display.
std::vector<unsigned long> windowRow(unsigned long xid, int y);
// Every row of it, read at once; empty without a display or window.
std::vector<std::vector<unsigned long>> windowRows(unsigned long xid);
// A mapped window of exactly width x height anywhere on the display (the first found); 0 when
// there is none.
unsigned long findWindowOfSize(int width, int height);

// Runs `poll` every 10 ms until it answers true or `seconds` passed; returns its last answer.
bool waitFor(const std::function<bool()>& poll, double seconds);

}  // namespace tarvix::test
