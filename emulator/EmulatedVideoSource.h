#pragma once
// The emulated video capture function: a live source at the capture format (1920x1080 YUY2
// 60 fps unless set otherwise; NV12 on the 4K model) showing a moving test picture: colour bars that start with the
// device number's colour (white for device 1, yellow for 2, ...), so each card shows its own.
// A USB 2 model delivers its large modes (1080p60 among them) only as MJPEG: real JPEG frames
// in full range as JFIF has them (a card's encoder takes its samples that way), encoded once
// per process and mode and then pushed in turn like the raw ones. A few frames are rendered once
// per format and pushed in turn, paced by the wall clock, so the source costs next to nothing,
// like a real USB capture.

#include <chrono>
#include <mutex>
#include <vector>

#include "emulator/DeviceTypes.h"
#include "platform/media/MediaFilter.h"
#include "platform/media/ProcAmp.h"
#include "platform/media/StreamConfig.h"

typedef struct _GstBuffer GstBuffer;

namespace tarvix::emu {

class EmulatedVideoSource : public media::MediaFilter,
                            public media::StreamConfig,
                            public media::ProcAmp {
 public:
  // nullptr when the framework lacks appsrc.
  static std::shared_ptr<EmulatedVideoSource> create(int deviceNumber, const SignalState& signal,
                                                     bool mjpeg = false, bool uhd = false);
  EmulatedVideoSource(GstElement* appsrc, int deviceNumber, const SignalState& signal, bool mjpeg,
                      bool uhd);
  // The models that deliver 1080p only as MJPEG (USB 2 cards of the family).
  static bool isMjpegModel(uint16_t vendorId, uint16_t productId);
  // The USB 3 model for 4K sources: 3840x2160p30 as NV12 or YUY2.
  static bool isUhdModel(uint16_t vendorId, uint16_t productId);
  static constexpr uint16_t kMjpegVendorId = 0x2E4C;
  static constexpr uint16_t kMjpegProductId = 0x0153;
  static constexpr uint16_t kUhdProductId = 0x0156;
  ~EmulatedVideoSource() override;

  media::StreamConfig* streamConfig() override { return this; }
  media::ProcAmp* procAmp() override { return this; }

  // The capture format first (interlaced when the signal is), then the other modes; at
  // least one of them interlaced. Read from the modes' caps, where each says whether it is
  // interlaced (interlace-mode), as a real card's are.
  std::vector<media::VideoFormat> videoCapabilities() override;
  bool getVideoFormat(media::VideoFormat& out) override;
  // One of the listed modes (format, size and interlace); stopped graph only.
  bool setVideoFormat(const media::VideoFormat& format) override;

  bool set(int property, long value, long flags) override;
  bool get(int property, long& value, long& flags) override;

  // Streaming thread.
  void pushNextFrame();

 private:
  void render();  // with framesMutex_ held
  void setCaps();
  void releaseFrames();

  const int deviceNumber_;
  const bool picture_;  // a locked input signal: a card without one sends no frames
  std::vector<media::VideoFormat> capabilities_;
  media::VideoFormat format_;
  std::mutex framesMutex_;  // frames_ and format_ between the program's thread and streaming
  std::vector<GstBuffer*> frames_;
  uint64_t sequence_ = 0;
  std::chrono::steady_clock::time_point nextDue_{};
};

}  // namespace tarvix::emu
