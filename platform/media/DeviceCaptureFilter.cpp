/*
 * Wraps a system capture source and a capsfilter in a bin whose only pin is the capsfilter's src,
 * and answers format and colour-control requests on it. Getters read the capsfilter first and fall
 * back to what the device offers; setters intersect the wanted format with the offer and store the
 * fixed result in the capsfilter. Queries and controls go through deviceCaps, which opens the
 * device to READY, because only an open device lists its real caps and channels.
 */
#include "platform/media/DeviceCaptureFilter.h"

#include <gst/gst.h>
#include <gst/video/colorbalance.h>

#include <strings.h>

#include "platform/media/MediaCaps.h"

namespace tarvix::media {
namespace {

// Maps the processing-amplifier properties to a word sought in channel labels; any other property
// gets nullptr and so no channel.
const char* channelWord(int property) {
  switch (property) {
    case kProcAmpBrightness: return "brightness";
    case kProcAmpContrast: return "contrast";
    case kProcAmpHue: return "hue";
    case kProcAmpSaturation: return "saturation";
    default: return nullptr;
  }
}

GstColorBalanceChannel* findChannel(GstElement* source, int property) {
  const char* word = channelWord(property);
  if (!word || !GST_IS_COLOR_BALANCE(source)) return nullptr;
  for (const GList* l = gst_color_balance_list_channels(GST_COLOR_BALANCE(source)); l; l = l->next) {
    auto* channel = GST_COLOR_BALANCE_CHANNEL(l->data);
    // Matches the word anywhere in the label, ignoring case; the first channel in list order wins.
    if (channel->label && strcasestr(channel->label, word)) return channel;
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<DeviceCaptureFilter> DeviceCaptureFilter::create(GstElement* source, bool video) {
  if (!source) return nullptr;
  GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
  if (!caps) {
    // The bin never took the source, so its floating reference is sunk and dropped here, keeping
    // the ownership promise of create.
    gst_object_unref(gst_object_ref_sink(source));
    return nullptr;
  }
  GstElement* bin = gst_bin_new(nullptr);
  // From here the bin owns both elements; the filter keeps plain pointers to them.
  gst_bin_add_many(GST_BIN(bin), source, caps, nullptr);
  gst_element_link(source, caps);
  GstPad* target = gst_element_get_static_pad(caps, "src");
  gst_element_add_pad(bin, gst_ghost_pad_new("src", target));
  gst_object_unref(target);
  return std::make_shared<DeviceCaptureFilter>(bin, source, caps, video);
}

DeviceCaptureFilter::DeviceCaptureFilter(GstElement* bin, GstElement* source, GstElement* capsFilter,
                                         bool video)
    : MediaFilter(bin), source_(source), capsFilter_(capsFilter), video_(video) {}

GstCaps* DeviceCaptureFilter::deviceCaps() {
  GstState state = GST_STATE_NULL;
  // Zero timeout: reads the current state without waiting for a change in progress.
  gst_element_get_state(source_, &state, nullptr, 0);
  // A closed device only answers with its template; the real list needs it open.
  if (state == GST_STATE_NULL) gst_element_set_state(source_, GST_STATE_READY);
  GstPad* pad = gst_element_get_static_pad(source_, "src");
  if (!pad) return nullptr;
  // The caller owns the returned caps and must unref them.
  GstCaps* caps = gst_pad_query_caps(pad, nullptr);
  gst_object_unref(pad);
  return caps;
}

std::vector<VideoFormat> DeviceCaptureFilter::videoCapabilities() {
  if (!video_) return {};
  GstCaps* caps = deviceCaps();
  std::vector<VideoFormat> formats = videoFormatsFromCaps(caps);
  if (caps) gst_caps_unref(caps);
  return formats;
}

bool DeviceCaptureFilter::getVideoFormat(VideoFormat& out) {
  if (!video_) return false;
  GstCaps* current = nullptr;
  g_object_get(capsFilter_, "caps", &current, nullptr);
  bool ok = false;
  // The capsfilter's caps come back with a reference; ANY (nothing set yet) or empty caps fall
  // through to the device's first offered format.
  if (current && !gst_caps_is_any(current) && gst_caps_get_size(current) > 0)
    ok = videoFormatFromStructure(gst_caps_get_structure(current, 0), out);
  if (current) gst_caps_unref(current);
  if (ok) return true;
  const std::vector<VideoFormat> caps = videoCapabilities();
  if (caps.empty()) return false;
  out = caps.front();
  return true;
}

bool DeviceCaptureFilter::applyCaps(GstCaps* wanted) {
  if (!wanted) return false;
  GstCaps* offered = deviceCaps();
  GstCaps* common = offered ? gst_caps_intersect(offered, wanted) : nullptr;
  if (offered) gst_caps_unref(offered);
  // wanted is consumed on every path, so callers pass freshly made caps and never unref them.
  gst_caps_unref(wanted);
  // No overlap between the offer and the request leaves the capsfilter unchanged and answers
  // false.
  if (!common || gst_caps_is_empty(common)) {
    if (common) gst_caps_unref(common);
    return false;
  }
  // The device's own values (its exact rate fraction) are what the caps filter holds.
  common = gst_caps_fixate(common);
  g_object_set(capsFilter_, "caps", common, nullptr);
  gst_caps_unref(common);
  return true;
}

bool DeviceCaptureFilter::setVideoFormat(const VideoFormat& format) {
  return video_ && applyCaps(capsFromVideoFormat(format, true));
}

bool DeviceCaptureFilter::getAudioFormat(AudioFormat& out) {
  if (video_) return false;
  GstCaps* current = nullptr;
  g_object_get(capsFilter_, "caps", &current, nullptr);
  bool ok = false;
  if (current && !gst_caps_is_any(current) && gst_caps_get_size(current) > 0)
    ok = audioFormatFromStructure(gst_caps_get_structure(current, 0), out);
  if (current) gst_caps_unref(current);
  if (ok) return true;
  GstCaps* offered = deviceCaps();
  if (!offered || gst_caps_is_any(offered) || gst_caps_is_empty(offered)) {
    if (offered) gst_caps_unref(offered);
    return false;
  }
  // Copied because the structure belongs to offered and fixating changes it.
  GstStructure* first = gst_structure_copy(gst_caps_get_structure(offered, 0));
  // Sound servers offer ranges; the capture functions run at 48 kHz stereo.
  gst_structure_fixate_field_nearest_int(first, "rate", 48000);
  // Nearest wins: a channel range of 1 to 8 gives 2, while a mono-only source stays at 1; the rate
  // is chosen the same way.
  gst_structure_fixate_field_nearest_int(first, "channels", 2);
  gst_structure_fixate(first);
  ok = audioFormatFromStructure(first, out);
  gst_structure_free(first);
  gst_caps_unref(offered);
  return ok;
}

bool DeviceCaptureFilter::setAudioFormat(const AudioFormat& format) {
  return !video_ && applyCaps(capsFromAudioFormat(format));
}

bool DeviceCaptureFilter::set(int property, long value, long) {
  deviceCaps();  // the controls exist once the device is open
  GstColorBalanceChannel* channel = findChannel(source_, property);
  if (!channel) return false;
  // The long value is narrowed to gint; the flags argument is not used.
  gst_color_balance_set_value(GST_COLOR_BALANCE(source_), channel, static_cast<gint>(value));
  return true;
}

bool DeviceCaptureFilter::get(int property, long& value, long& flags) {
  deviceCaps();
  GstColorBalanceChannel* channel = findChannel(source_, property);
  if (!channel) return false;
  value = gst_color_balance_get_value(GST_COLOR_BALANCE(source_), channel);
  // Flags are always reported as manual.
  flags = kProcAmpFlagsManual;
  return true;
}

}  // namespace tarvix::media
