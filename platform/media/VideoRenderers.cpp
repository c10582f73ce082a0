#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

#include <algorithm>
#include <cstdint>

#include "platform/media/FittedVideoRenderer.h"
#include "platform/media/MediaRuntime.h"
#include "platform/media/NativeVideoRenderer.h"
#include "platform/media/PictureHold.h"
#include "platform/media/SurfaceVideoRenderer.h"
#include "platform/media/ThreadHandoff.h"
#include "platform/media/X11Window.h"

namespace tarvix::media {
namespace {

// The scaler makes frames of the fitted size itself: scaling to the whole area and adding bars
// would convert and copy every bar pixel of every frame.
void setFitCaps(GstElement* capsFilter, const char* format, int width, int height) {
  GstCaps* caps = gst_caps_new_empty_simple("video/x-raw");
  if (format) gst_caps_set_simple(caps, "format", G_TYPE_STRING, format, nullptr);
  if (width > 0 && height > 0)
    gst_caps_set_simple(caps, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr);
  g_object_set(capsFilter, "caps", caps, nullptr);
  gst_caps_unref(caps);
}

// bin { hold's queue ! capsFilter ! sink } with the queue's input as the bin's "sink" pin, and
// `format` asked of the scaler; nullptr, with all three released, when any is missing.
GstElement* makeFittedRendererBin(const std::shared_ptr<PictureHold>& hold, GstElement* capsFilter,
                                  GstElement* sink, const char* format) {
  if (!hold || !capsFilter || !sink) {
    if (sink) gst_object_unref(gst_object_ref_sink(sink));
    if (capsFilter) gst_object_unref(gst_object_ref_sink(capsFilter));
    if (hold) gst_object_unref(gst_object_ref_sink(hold->queue()));
    return nullptr;
  }
  setFitCaps(capsFilter, format, 0, 0);
  GstElement* bin = gst_bin_new(nullptr);
  gst_bin_add_many(GST_BIN(bin), hold->queue(), capsFilter, sink, nullptr);
  gst_element_link_many(hold->queue(), capsFilter, sink, nullptr);
  GstPad* target = gst_element_get_static_pad(hold->queue(), "sink");
  gst_element_add_pad(bin, gst_ghost_pad_new("sink", target));
  gst_object_unref(target);
  return bin;
}

}  // namespace

FittedVideoRenderer::FittedVideoRenderer(GstElement* bin, GstElement* capsFilter,
                                         const char* format, std::shared_ptr<PictureHold> hold)
    : MediaFilter(bin), capsFilter_(capsFilter), format_(format), hold_(std::move(hold)) {}

bool FittedVideoRenderer::setOwner(const PreviewWindow& owner) {
  if (!takeOwner(owner)) return false;
  owner_ = owner;
  hasOwner_ = true;
  int w = 0, h = 0;
  if (ownerClientSize(owner, w, h)) setWindowPosition(0, 0, w, h);
  return true;
}

bool FittedVideoRenderer::getOwner(PreviewWindow& owner) const {
  if (!hasOwner_) return false;
  owner = owner_;
  return true;
}

bool FittedVideoRenderer::setWindowPosition(int left, int top, int width, int height) {
  if (width <= 0 || height <= 0) return false;
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  const PictureRect fit = fitPicture(videoWidth_, videoHeight_, width, height);
  setFitCaps(capsFilter_, format_, fit.width, fit.height);
  return true;
}

void FittedVideoRenderer::setVideoSize(int width, int height) {
  videoWidth_ = width;
  videoHeight_ = height;
  if (width_ > 0 && height_ > 0) setWindowPosition(left_, top_, width_, height_);
}

bool FittedVideoRenderer::getWindowPosition(int& left, int& top, int& width, int& height) const {
  left = left_;
  top = top_;
  width = width_;
  height = height_;
  return true;
}

void FittedVideoRenderer::meetSound(std::shared_ptr<AvSync> sync, GstPad* cardOutput) {
  hold_->meet(std::move(sync), cardOutput);
}

PictureRect fitPicture(int pictureWidth, int pictureHeight, int areaWidth, int areaHeight) {
  PictureRect r{0, 0, areaWidth, areaHeight};
  if (pictureWidth <= 0 || pictureHeight <= 0 || areaWidth <= 0 || areaHeight <= 0) return r;
  const int64_t pw = pictureWidth, ph = pictureHeight, aw = areaWidth, ah = areaHeight;
  if (pw * ah >= ph * aw)  // wider than the area: full width, bars above and below
    r.height = static_cast<int>(std::max<int64_t>(1, (2 * aw * ph + pw) / (2 * pw)));
  else
    r.width = static_cast<int>(std::max<int64_t>(1, (2 * ah * pw + ph) / (2 * ph)));
  r.left = (areaWidth - r.width) / 2;
  r.top = (areaHeight - r.height) / 2;
  return r;
}

// ---- native window ----

std::shared_ptr<NativeVideoRenderer> NativeVideoRenderer::create(const PreviewWindow& owner) {
  ensureMediaRuntime();
  // Without a display that shows the owner window (Wayland, no $DISPLAY) the fall-back
  // renderer has to take over.
  int width = 0, height = 0;
  if (owner.xid == 0 || !x11ClientSize(owner.xid, width, height)) return nullptr;
  GstElement* sink = gst_element_factory_make("ximagesink", nullptr);
  GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
  auto hold = PictureHold::create();
  GstElement* bin = makeFittedRendererBin(hold, caps, sink, nullptr);
  if (!bin) return nullptr;
  // Input goes to the owner window; frames are shown as they arrive, or as the hold lets them
  // go (the graphs run unclocked, and a synchronising sink drops frames on a busy machine).
  g_object_set(sink, "handle-events", FALSE, "sync", FALSE, "qos", FALSE, nullptr);
  return std::make_shared<NativeVideoRenderer>(bin, caps, sink, std::move(hold));
}

NativeVideoRenderer::NativeVideoRenderer(GstElement* bin, GstElement* capsFilter, GstElement* sink,
                                         std::shared_ptr<PictureHold> hold)
    : FittedVideoRenderer(bin, capsFilter, nullptr, std::move(hold)), sink_(sink) {}

bool NativeVideoRenderer::takeOwner(const PreviewWindow& owner) {
  if (owner.xid == 0) return false;
  gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(sink_), owner.xid);
  return true;
}

// ---- surface ----

namespace {

// A sample's frame, mapped for as long as the surface keeps its pixels.
struct HeldFrame {
  GstSample* sample;
  GstVideoFrame frame;
};

GstFlowReturn onSurfaceSample(GstAppSink* sink, gpointer data) {
  StreamingEntry entry;
  auto* renderer = static_cast<SurfaceVideoRenderer*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  GstVideoInfo info;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  auto* held = new HeldFrame{sample, {}};
  if (!buffer || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
      !gst_video_frame_map(&held->frame, &info, buffer, GST_MAP_READ)) {
    gst_sample_unref(sample);
    delete held;
    return GST_FLOW_OK;
  }
  // The converter wrote into this buffer; the surface shows it as it is, with no copy.
  std::shared_ptr<const uint8_t> pixels(
      static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&held->frame, 0)), [held](const uint8_t*) {
        gst_video_frame_unmap(&held->frame);
        gst_sample_unref(held->sample);
        delete held;
      });
  renderer->present(std::move(pixels), GST_VIDEO_FRAME_WIDTH(&held->frame),
                    GST_VIDEO_FRAME_HEIGHT(&held->frame), GST_VIDEO_FRAME_PLANE_STRIDE(&held->frame, 0));
  return GST_FLOW_OK;
}

}  // namespace

std::shared_ptr<SurfaceVideoRenderer> SurfaceVideoRenderer::create(const PreviewWindow& owner) {
  ensureMediaRuntime();
  if (!owner.surface) return nullptr;
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
  auto hold = PictureHold::create();
  GstElement* bin = makeFittedRendererBin(hold, caps, sink, "BGRx");
  if (!bin) return nullptr;
  g_object_set(sink, "sync", FALSE, "qos", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
  auto renderer = std::make_shared<SurfaceVideoRenderer>(bin, caps, std::move(hold));
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = onSurfaceSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, renderer.get(), nullptr);
  return renderer;
}

SurfaceVideoRenderer::SurfaceVideoRenderer(GstElement* bin, GstElement* capsFilter,
                                           std::shared_ptr<PictureHold> hold)
    : FittedVideoRenderer(bin, capsFilter, "BGRx", std::move(hold)) {}

bool SurfaceVideoRenderer::takeOwner(const PreviewWindow& owner) {
  if (!owner.surface) return false;
  surface_.store(owner.surface, std::memory_order_release);
  return true;
}

void SurfaceVideoRenderer::present(std::shared_ptr<const uint8_t> pixels, int width, int height,
                                   int stride) {
  FrameSurface* surface = surface_.load(std::memory_order_acquire);
  if (surface) surface->presentSharedFrame(std::move(pixels), width, height, stride);
}

}  // namespace tarvix::media
