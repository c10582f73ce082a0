#pragma once
// A preview area nobody looks at, of the main window's preview size: the whole chain runs and
// the painted frames are dropped, so a figure measures the pipeline and not a display.

#include "common/types.h"

namespace tarvix::bench {

class NullSurface final : public FrameSurface {
 public:
  void presentFrame(const uint8_t*, int, int, int) override {}
  void clientSize(int& width, int& height) const override {
    width = 740;
    height = 408;
  }
};

}  // namespace tarvix::bench
