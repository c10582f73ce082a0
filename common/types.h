#pragma once
// Types shared by every subsystem.

#include <cstdint>
#include <memory>

// Hands one media sample to its owner. Called on the graph's streaming thread.
// time: seconds as the platform stamped the sample; data/length: payload and its valid byte
// count (never 0); flag is always 1, reserved always 0. A result of 0 empties the sample.
using SampleCallback = int32_t (*)(double time, uint8_t* data, int32_t length, int32_t flag,
                                   int32_t reserved, void* context);

// One accepted capture device as discovery reports it.
struct DeviceInfo {
  uint32_t vendorId = 0xFFFFFFFFu;   // -1 when unknown
  uint32_t productId = 0xFFFFFFFFu;  // -1 when unknown
  char instanceId[260] = {};         // exactly as the platform reports it
};

// Where the fall-back video renderer delivers frames when there is no native window
// (Wayland, Qt's offscreen platform, tests). Called on the streaming thread.
class FrameSurface {
 public:
  virtual ~FrameSurface() = default;
  // 32-bit BGRx pixels, `stride` bytes per line; valid only during the call. The frame has
  // the picture's shape and may be smaller than the client size: it is shown centred, the
  // rest of the client area black.
  virtual void presentFrame(const uint8_t* pixels, int width, int height, int stride) = 0;
  // The same, with the pixels handed over: they stay valid as long as the surface keeps
  // `pixels`, so it can show them without a copy. Without an override they are copied through
  // presentFrame.
  virtual void presentSharedFrame(std::shared_ptr<const uint8_t> pixels, int width, int height,
                                  int stride) {
    presentFrame(pixels.get(), width, height, stride);
  }
  // The current client size the frames should fit, in pixels.
  virtual void clientSize(int& width, int& height) const = 0;
};

// Whether anyone can see the preview (its window not minimised, hidden, covered or unexposed).
// While nobody can, the video graph still counts the frames but leaves them undecoded and
// undrawn.
class PreviewVisibility {
 public:
  virtual ~PreviewVisibility() = default;
  // Read on the streaming thread for every frame: cheap, any thread.
  virtual bool previewVisible() const = 0;
};

// The preview owner window: a native X11 window id, or a frame surface, or none; with the
// owner's visibility when it knows it (without, the preview counts as always seen).
struct PreviewWindow {
  unsigned long xid = 0;
  FrameSurface* surface = nullptr;
  const PreviewVisibility* visibility = nullptr;
  bool valid() const { return xid != 0 || surface != nullptr; }
};
