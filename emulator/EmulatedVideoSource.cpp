#include "emulator/EmulatedVideoSource.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <gst/video/video.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <tuple>

#include "emulator/DeviceState.h"
#include "emulator/EmulatedMedia.h"
#include "platform/media/MediaCaps.h"
#include "platform/media/MediaRuntime.h"
#include "platform/media/ThreadHandoff.h"

namespace tarvix::emu {
namespace {

using media::VideoFormat;

constexpr int kFramesPerFormat = 8;
constexpr size_t kFrameBytesKept = size_t{8} * 1920 * 1080 * 2;
// A source that fell this far behind (a stopped graph, a stalled machine) starts afresh
// instead of pushing a burst of late frames.
constexpr auto kResyncAfter = std::chrono::milliseconds(100);

VideoFormat mode(int width, int height, int num, int den, bool interlaced) {
  VideoFormat f;
  f.type = media::FormatType::VideoInfo2;
  f.fourcc = media::kFourccYUY2;
  f.width = width;
  f.height = height;
  f.bits = 16;
  f.frameDuration = media::frameDurationOf(num, den);
  f.interlaceFlags = interlaced ? media::kInterlaceIsInterlaced | media::kInterlaceField1First : 0;
  f.sizeImage = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 2;
  return f;
}

VideoFormat nv12Mode(int width, int height, int num, int den, bool interlaced) {
  VideoFormat f = mode(width, height, num, den, interlaced);
  f.fourcc = media::kFourccNV12;
  f.bits = 12;
  f.sizeImage = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 3 / 2;
  return f;
}

bool sameMode(const VideoFormat& a, const VideoFormat& b) {
  return a.width == b.width && a.height == b.height && a.frameDuration == b.frameDuration &&
         a.interlaceFlags == b.interlaceFlags;
}

VideoFormat jpegMode(int width, int height, int num, int den, bool interlaced) {
  VideoFormat f = mode(width, height, num, den, interlaced);
  f.fourcc = media::kFourccMJPG;
  f.bits = 24;
  f.sizeImage = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 3;
  return f;
}

// USB 2 cannot carry 1080p60 raw: such a card compresses every mode above 640x480.
std::vector<VideoFormat> mjpegCapabilitiesFor(const SignalState& signal) {
  std::vector<VideoFormat> list;
  if (signal.present && signal.width > 0 && signal.height > 0 && signal.frameRate > 0 &&
      signalDeliverable(signal)) {
    const int height = signal.interlaced ? 2 * signal.height : signal.height;
    const int num = signal.interlaced ? (signal.frameRate + 1) / 2 : signal.frameRate;
    list.push_back(jpegMode(signal.width, height, num, 1, signal.interlaced));
  }
  const VideoFormat others[] = {jpegMode(1920, 1080, 60, 1, false), jpegMode(1920, 1080, 30, 1, false),
                                jpegMode(1280, 720, 60, 1, false), mode(640, 480, 60, 1, false)};
  for (const VideoFormat& f : others) {
    bool listed = false;
    for (const VideoFormat& g : list) listed = listed || (sameMode(f, g) && f.fourcc == g.fourcc);
    if (!listed) list.push_back(f);
  }
  return list;
}

// A USB 3 card for 4K sources: 3840x2160 at 30 frames a second, as NV12 (what such cards
// send by default: 12 bits a pixel) or YUY2, and the usual HD modes.
std::vector<VideoFormat> uhdCapabilitiesFor(const SignalState& signal) {
  std::vector<VideoFormat> list;
  if (signal.present && signal.width > 0 && signal.height > 0 && signal.frameRate > 0 &&
      signalDeliverable(signal) && !signal.interlaced) {
    list.push_back(nv12Mode(signal.width, signal.height, signal.frameRate, 1, false));
    list.push_back(mode(signal.width, signal.height, signal.frameRate, 1, false));
  }
  const VideoFormat others[] = {nv12Mode(3840, 2160, 30, 1, false), mode(3840, 2160, 30, 1, false),
                                nv12Mode(1920, 1080, 60, 1, false), mode(1920, 1080, 60, 1, false),
                                mode(1280, 720, 60, 1, false),      mode(640, 480, 60, 1, false)};
  for (const VideoFormat& f : others) {
    bool listed = false;
    for (const VideoFormat& g : list) listed = listed || (sameMode(f, g) && f.fourcc == g.fourcc);
    if (!listed) list.push_back(f);
  }
  return list;
}

// A mode as the card's driver lists it: interlaced or progressive, always said (interlace-mode),
// and raw frames with the colour matrix of their values (BT.601, 16 to 235), as a V4L2 source's
// caps say them; without it a high-definition mode would be taken for BT.709.
GstCaps* modeCaps(const VideoFormat& f) {
  GstCaps* caps = media::capsFromVideoFormat(f);
  if (!caps) return nullptr;
  if (!(f.interlaceFlags & media::kInterlaceIsInterlaced))
    gst_caps_set_simple(caps, "interlace-mode", G_TYPE_STRING, "progressive", nullptr);
  if (f.fourcc != media::kFourccMJPG)
    gst_caps_set_simple(caps, "colorimetry", G_TYPE_STRING, "bt601", nullptr);
  return caps;
}

// The modes as the stream configuration reads a real card's: from its caps, so the interlace
// flags are what the caps tell.
std::vector<VideoFormat> offeredModes(const std::vector<VideoFormat>& modes) {
  GstCaps* offered = gst_caps_new_empty();
  for (const VideoFormat& f : modes)
    if (GstCaps* caps = modeCaps(f)) gst_caps_append(offered, caps);
  std::vector<VideoFormat> list = media::videoFormatsFromCaps(offered);
  gst_caps_unref(offered);
  return list;
}

// The frames of one picture and mode, made once and kept for the few modes last used: every
// graph creation makes a new source, a JPEG encode of a 1080p frame costs far more than pushing
// it, and eight raw 1080p frames made and freed at each open (32 MB) leave the heap holding
// large blocks it does not give back, which would look like a leak over hours of reopening.
using FramesKey = std::tuple<uint32_t, int, int, int>;  // format, first bar, width, height
constexpr size_t kCachedModes = 4;
std::mutex frameCacheLock;
std::list<std::pair<FramesKey, std::vector<GstBuffer*>>> frameCache;  // the last used first

// `raw` holds full-range samples, as a card's encoder takes them: JFIF has no other range.
GstBuffer* encodeJpeg(GstBuffer* raw, int width, int height) {
  GstCaps* rawCaps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "YUY2", "width",
                                         G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                         "framerate", GST_TYPE_FRACTION, 0, 1, "colorimetry",
                                         G_TYPE_STRING, "1:4:0:0", nullptr);
  GstSample* sample = gst_sample_new(raw, rawCaps, nullptr, nullptr);
  gst_caps_unref(rawCaps);
  GstCaps* jpegCaps = gst_caps_new_empty_simple("image/jpeg");
  GError* error = nullptr;
  GstSample* encoded = gst_video_convert_sample(sample, jpegCaps, GST_CLOCK_TIME_NONE, &error);
  gst_caps_unref(jpegCaps);
  gst_sample_unref(sample);
  if (error) g_error_free(error);
  if (!encoded) return nullptr;
  GstBuffer* jpeg = gst_buffer_ref(gst_sample_get_buffer(encoded));
  gst_sample_unref(encoded);
  return jpeg;
}

std::vector<VideoFormat> capabilitiesFor(const SignalState& signal, bool mjpeg, bool uhd) {
  if (uhd) return uhdCapabilitiesFor(signal);
  if (mjpeg) return mjpegCapabilitiesFor(signal);
  std::vector<VideoFormat> list;
  // A mode beyond the device would cost gigabytes of rendered frames: never offered.
  if (signal.present && signal.width > 0 && signal.height > 0 && signal.frameRate > 0 &&
      signalDeliverable(signal)) {
    // An interlaced signal reports its field height and field rate; frames carry two fields.
    const int height = signal.interlaced ? 2 * signal.height : signal.height;
    int num = signal.interlaced ? (signal.frameRate + 1) / 2 : signal.frameRate;
    int den = 1;
    if (signal.fractional) {
      num *= 1000;
      den = 1001;
    }
    list.push_back(mode(signal.width, height, num, den, signal.interlaced));
  }
  const VideoFormat others[] = {
      mode(1920, 1080, 60, 1, false), mode(1920, 1080, 30, 1, false),
      mode(1280, 720, 60, 1, false),  mode(1920, 1080, 30, 1, true),
      mode(720, 480, 30000, 1001, true), mode(640, 480, 60, 1, false),
  };
  for (const VideoFormat& f : others) {
    bool listed = false;
    for (const VideoFormat& g : list) listed = listed || sameMode(f, g);
    if (!listed) list.push_back(f);
  }
  return list;
}

// BT.601 colour bars (Y, Cb, Cr; 16 to 235 for Y): white, yellow, cyan, green, magenta, red,
// blue, black.
constexpr uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                 {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

// The same bars in full range (Y 0 to 255), which is what a JPEG carries.
constexpr uint8_t fullRange(int value, bool luma) {
  const int scaled = luma ? ((value - 16) * 255 * 2 + 219) / (2 * 219)
                          : 128 + ((value - 128) * 255 * 2 + (value >= 128 ? 224 : -224)) / (2 * 224);
  return static_cast<uint8_t>(scaled < 0 ? 0 : scaled > 255 ? 255 : scaled);
}
constexpr auto kFullRangeBars = [] {
  std::array<std::array<uint8_t, 3>, 8> bars{};
  for (size_t i = 0; i < 8; ++i)
    bars[i] = {fullRange(kBars[i][0], true), fullRange(kBars[i][1], false), fullRange(kBars[i][2], false)};
  return bars;
}();

void onNeedData(GstAppSrc*, guint, gpointer self) {
  media::StreamingEntry entry;
  static_cast<EmulatedVideoSource*>(self)->pushNextFrame();
}

}  // namespace

bool EmulatedVideoSource::isMjpegModel(uint16_t vendorId, uint16_t productId) {
  return vendorId == kMjpegVendorId && productId == kMjpegProductId;
}

bool EmulatedVideoSource::isUhdModel(uint16_t vendorId, uint16_t productId) {
  return vendorId == kMjpegVendorId && productId == kUhdProductId;
}

std::shared_ptr<EmulatedVideoSource> EmulatedVideoSource::create(int deviceNumber,
                                                                 const SignalState& signal,
                                                                 bool mjpeg, bool uhd) {
  media::ensureMediaRuntime();
  GstElement* appsrc = gst_element_factory_make("appsrc", nullptr);
  if (!appsrc) return nullptr;
  auto source = std::make_shared<EmulatedVideoSource>(appsrc, deviceNumber, signal, mjpeg, uhd);
  GstAppSrcCallbacks callbacks{};
  callbacks.need_data = onNeedData;
  gst_app_src_set_callbacks(GST_APP_SRC(appsrc), &callbacks, source.get(), nullptr);
  return source;
}

EmulatedVideoSource::EmulatedVideoSource(GstElement* appsrc, int deviceNumber,
                                         const SignalState& signal, bool mjpeg, bool uhd)
    : MediaFilter(appsrc),
      deviceNumber_(deviceNumber),
      picture_(signal.present && signal.locked),
      capabilities_(offeredModes(capabilitiesFor(signal, mjpeg, uhd))) {
  g_object_set(appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "block", FALSE,
               "max-buffers", static_cast<guint64>(2), nullptr);
  format_ = capabilities_.front();
  // The pixels are made when the first frame is due, on the streaming thread: creating a
  // source costs the program's thread nothing, as opening a real card's video does.
  setCaps();
}

EmulatedVideoSource::~EmulatedVideoSource() {
  std::lock_guard lock(framesMutex_);
  releaseFrames();
}

void EmulatedVideoSource::releaseFrames() {
  for (GstBuffer* b : frames_) gst_buffer_unref(b);
  frames_.clear();
}

void EmulatedVideoSource::render() {
  releaseFrames();
  const int width = format_.width, height = format_.height;
  const bool jpeg = format_.fourcc == media::kFourccMJPG;
  const bool nv12 = format_.fourcc == media::kFourccNV12;
  // Each device's picture is its own: device n starts its bars with the n-th colour.
  const int firstBar = (deviceNumber_ - 1 + 8) % 8;
  const FramesKey key{format_.fourcc, firstBar, width, height};
  std::lock_guard cacheLock(frameCacheLock);
  for (auto it = frameCache.begin(); it != frameCache.end(); ++it) {
    if (it->first != key) continue;
    frameCache.splice(frameCache.begin(), frameCache, it);
    for (GstBuffer* b : it->second) frames_.push_back(gst_buffer_ref(b));
    return;
  }
  const size_t stride = static_cast<size_t>(width) * 2;  // YUY2; NV12: the Y and the UV lines
  const size_t frameBytes = nv12 ? static_cast<size_t>(width) * height * 3 / 2 : stride * height;
  // 4K frames are kept to a few (2, 4 or 8, so the stripe steps by whole bars), and the source's
  // memory stays near that of 1080p's eight.
  int count = kFramesPerFormat;
  while (count > 2 && frameBytes * static_cast<size_t>(count) > kFrameBytesKept) count /= 2;
  std::vector<uint8_t> row(stride), luma(static_cast<size_t>(width)), chroma(static_cast<size_t>(width));
  for (int k = 0; k < count; ++k) {
    // Colour bars with a white stripe that moves one step to the right per frame.
    const int stripeLeft = width * k / count;
    const int stripeRight = stripeLeft + width / (2 * kFramesPerFormat);
    for (int x = 0; x + 1 < width; x += 2) {
      const bool stripe = x >= stripeLeft && x < stripeRight;
      const int bar = stripe ? 0 : ((x * 8) / width + firstBar) % 8;
      const uint8_t* c = jpeg ? kFullRangeBars[bar].data() : kBars[bar];
      uint8_t* p = row.data() + static_cast<size_t>(x) * 2;
      p[0] = c[0];
      p[1] = c[1];
      p[2] = c[0];
      p[3] = c[2];
      luma[x] = luma[x + 1] = c[0];
      chroma[x] = c[1];
      chroma[x + 1] = c[2];
    }
    GstBuffer* frame = gst_buffer_new_allocate(nullptr, frameBytes, nullptr);
    GstMapInfo map;
    gst_buffer_map(frame, &map, GST_MAP_WRITE);
    if (nv12) {
      const size_t w = static_cast<size_t>(width);
      for (int y = 0; y < height; ++y) std::memcpy(map.data + w * y, luma.data(), w);
      for (int y = 0; y < height / 2; ++y) std::memcpy(map.data + w * height + w * y, chroma.data(), w);
    } else {
      for (int y = 0; y < height; ++y) std::memcpy(map.data + stride * static_cast<size_t>(y), row.data(), stride);
    }
    gst_buffer_unmap(frame, &map);
    if (jpeg) {
      GstBuffer* encoded = encodeJpeg(frame, width, height);
      gst_buffer_unref(frame);
      if (!encoded) break;
      frame = encoded;
    }
    frames_.push_back(frame);
  }
  if (frames_.size() != static_cast<size_t>(count)) return;  // an encode failed
  for (GstBuffer* b : frames_) gst_buffer_ref(b);
  frameCache.emplace_front(key, frames_);
  if (frameCache.size() > kCachedModes) {
    for (GstBuffer* b : frameCache.back().second) gst_buffer_unref(b);
    frameCache.pop_back();
  }
}

void EmulatedVideoSource::setCaps() {
  GstCaps* caps = modeCaps(format_);
  // A frame leaves the card once it is captured whole: a frame period after it began.
  g_object_set(element(), "caps", caps, "min-latency",
               static_cast<gint64>(format_.frameDuration) * 100, nullptr);
  gst_caps_unref(caps);
}

std::vector<VideoFormat> EmulatedVideoSource::videoCapabilities() { return capabilities_; }

bool EmulatedVideoSource::getVideoFormat(VideoFormat& out) {
  out = format_;
  out.type = media::FormatType::VideoInfo;
  return true;
}

bool EmulatedVideoSource::setVideoFormat(const VideoFormat& format) {
  for (const VideoFormat& capability : capabilities_) {
    // Interlace is the mode's own: a card does not scan a mode another way on request.
    const auto interlaced = [](const VideoFormat& f) { return (f.interlaceFlags & media::kInterlaceIsInterlaced) != 0; };
    if (capability.fourcc != format.fourcc || capability.bits != format.bits ||
        capability.width != format.width || capability.height != format.height ||
        interlaced(capability) != interlaced(format))
      continue;
    std::lock_guard lock(framesMutex_);
    format_ = capability;
    if (format.frameDuration > 0) format_.frameDuration = format.frameDuration;
    releaseFrames();
    setCaps();
    return true;
  }
  return false;
}

bool EmulatedVideoSource::set(int property, long value, long) {
  if (property < media::kProcAmpBrightness || property > media::kProcAmpSaturation) return false;
  rememberEmulatedProcAmp(deviceNumber_, property, value);
  return true;
}

bool EmulatedVideoSource::get(int property, long& value, long& flags) {
  if (!emulatedProcAmpValue(deviceNumber_, property, value)) return false;
  flags = media::kProcAmpFlagsManual;
  return true;
}

void EmulatedVideoSource::pushNextFrame() {
  // Nothing to send: appsrc waits until a flush ends the wait.
  if (!picture_) return;
  GstBuffer* buffer = nullptr;
  int64_t frameDuration = 0;
  {
    std::lock_guard lock(framesMutex_);
    frameDuration = format_.frameDuration;
    if (frameDuration <= 0) return;
    if (frames_.empty()) render();
    if (frames_.empty()) return;
    // A shallow copy: new timestamps, the same pixels.
    buffer = gst_buffer_copy(frames_[sequence_ % frames_.size()]);
  }
  const auto period = std::chrono::nanoseconds(frameDuration * 100);
  const auto now = std::chrono::steady_clock::now();
  if (nextDue_ == std::chrono::steady_clock::time_point{} || now - nextDue_ > kResyncAfter)
    nextDue_ = now;
  else if (nextDue_ > now)
    std::this_thread::sleep_until(nextDue_);
  GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(sequence_) * static_cast<GstClockTime>(period.count());
  GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(period.count());
  ++sequence_;
  nextDue_ += period;
  gst_app_src_push_buffer(GST_APP_SRC(element()), buffer);
}

}  // namespace tarvix::emu
