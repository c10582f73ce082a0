/*
 * Converts between the header-style VideoFormat and AudioFormat records and GStreamer caps, in
 * both directions. Both directions search the kRawFormats table, so a raw format works either way
 * only when it is listed there. Frame rates cross between fractions and 100 ns durations through
 * frameDurationOf and framerateOf. Reading fixates each structure first, so lists and ranges
 * become the single values a header can hold.
 */
#include "platform/media/MediaCaps.h"

#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace tarvix::media {
namespace {

// One row per caps format name. bits is the header's bit count per pixel; sizeImage is computed
// from it, and for RGB it tells the two rows apart.
struct RawMapping {
  const char* gstFormat;
  uint32_t fourcc;
  int bits;
};

// Device-side codes the capture functions use; RGB is stored bottom-up BGR(x) by the headers.
constexpr RawMapping kRawFormats[] = {
    {"YUY2", kFourccYUY2, 16}, {"UYVY", kFourccUYVY, 16},      {"NV12", kFourccNV12, 12},
    {"I420", kFourccI420, 12}, {"YV12", kFourccYV12, 12},      {"BGR", kCompressionRgb, 24},
    {"BGRx", kCompressionRgb, 32},
};

constexpr int kJpegBits = 24;

struct Rate {
  int num;
  int den;
};
constexpr Rate kCommonRates[] = {{60, 1},    {30, 1},  {50, 1},   {25, 1},         {24, 1},
                                 {60000, 1001}, {30000, 1001}, {24000, 1001}, {120, 1}, {15, 1},
                                 {10, 1},    {5, 1},   {20, 1},   {48, 1},         {100, 1},
                                 {144, 1},   {240, 1}, {1, 1}};

// Leaves single values: the first of every list (devices list their fastest rate first).
GstStructure* fixatedCopy(const GstStructure* s) {
  GstStructure* copy = gst_structure_copy(s);
  gst_structure_fixate(copy);
  return copy;
}

}  // namespace

// Integer division truncates: 10^7*1001/30000 = 333666.67 comes out as 333666. A non-positive part
// gives 0, the unknown duration.
int64_t frameDurationOf(int num, int den) {
  if (num <= 0 || den <= 0) return 0;
  return kUnitsPerSecond * static_cast<int64_t>(den) / num;
}

bool framerateOf(int64_t duration, int& num, int& den) {
  if (duration <= 0) return false;
  for (const Rate& r : kCommonRates) {
    const int64_t d = frameDurationOf(r.num, r.den);
    // The one-unit window accepts 333667 read back for 30000/1001 as well as the exact 333666.
    if (d >= duration - 1 && d <= duration + 1) {
      num = r.num;
      den = r.den;
      return true;
    }
  }
  // Otherwise the exact fraction 10^7/duration is reduced by the gcd; for example, 125000 gives
  // 80/1.
  const int64_t g = std::gcd(kUnitsPerSecond, duration);
  num = static_cast<int>(kUnitsPerSecond / g);
  den = static_cast<int>(duration / g);
  return true;
}

bool videoFormatFromStructure(const GstStructure* s, VideoFormat& out) {
  VideoFormat f;
  f.type = FormatType::VideoInfo2;
  const char* media = gst_structure_get_name(s);
  if (std::strcmp(media, "video/x-raw") == 0) {
    const char* format = gst_structure_get_string(s, "format");
    if (!format) return false;
    bool known = false;
    for (const RawMapping& m : kRawFormats) {
      if (std::strcmp(m.gstFormat, format) == 0) {
        f.fourcc = m.fourcc;
        f.bits = m.bits;
        known = true;
        break;
      }
    }
    if (!known) return false;
  } else if (std::strcmp(media, "image/jpeg") == 0) {
    f.fourcc = kFourccMJPG;
    f.bits = kJpegBits;
  } else {
    return false;
  }
  int w = 0, h = 0;
  if (!gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h))
    return false;
  f.width = w;
  f.height = h;
  int num = 0, den = 1;
  if (gst_structure_get_fraction(s, "framerate", &num, &den)) f.frameDuration = frameDurationOf(num, den);
  const char* mode = gst_structure_get_string(s, "interlace-mode");
  // Any mode other than progressive counts as interlaced. A missing or unknown field order is
  // taken as top field first; only bottom-field-first clears that flag.
  if (mode && std::strcmp(mode, "progressive") != 0) {
    f.interlaceFlags = kInterlaceIsInterlaced;
    const char* order = gst_structure_get_string(s, "field-order");
    if (!order || std::strcmp(order, "bottom-field-first") != 0) f.interlaceFlags |= kInterlaceField1First;
  }
  // Computed from the table's bit count: 1920x1080 YUY2 gives 1920*1080*16/8 = 4147200 bytes. For
  // MJPEG it is the 24-bit decoded size, not a compressed size.
  f.sizeImage = static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * static_cast<uint32_t>(f.bits) / 8;
  out = f;
  return true;
}

bool audioFormatFromStructure(const GstStructure* s, AudioFormat& out) {
  if (std::strcmp(gst_structure_get_name(s), "audio/x-raw") != 0) return false;
  const char* format = gst_structure_get_string(s, "format");
  if (!format) return false;
  // An unknown format string maps to GST_AUDIO_FORMAT_UNKNOWN, which is rejected; bits takes the
  // format's container width.
  const GstAudioFormatInfo* info = gst_audio_format_get_info(gst_audio_format_from_string(format));
  if (!info || info->format == GST_AUDIO_FORMAT_UNKNOWN) return false;
  AudioFormat a;
  a.bits = info->width;
  if (!gst_structure_get_int(s, "channels", &a.channels) || !gst_structure_get_int(s, "rate", &a.rate))
    return false;
  // For example, 2 channels of 16 bits at 48000 Hz give a block of 4 bytes and 192000 bytes per
  // second.
  a.blockAlign = a.channels * a.bits / 8;
  a.avgBytesPerSecond = a.channels * a.bits * a.rate / 8;
  out = a;
  return true;
}

std::vector<VideoFormat> videoFormatsFromCaps(const GstCaps* caps) {
  std::vector<VideoFormat> formats;
  if (!caps || gst_caps_is_any(caps)) return formats;
  for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
    GstStructure* fixed = fixatedCopy(gst_caps_get_structure(caps, i));
    VideoFormat f;
    if (videoFormatFromStructure(fixed, f)) formats.push_back(f);
    gst_structure_free(fixed);
  }
  return formats;
}

GstCaps* capsFromVideoFormat(const VideoFormat& format, bool rateTolerance) {
  // The sign of the height is dropped, so a negative header height gives the same caps as the
  // positive one.
  const int height = std::abs(format.height);
  if (format.width <= 0 || height <= 0) return nullptr;
  GstCaps* caps = nullptr;
  if (format.fourcc == kFourccMJPG) {
    caps = gst_caps_new_empty_simple("image/jpeg");
  } else {
    for (const RawMapping& m : kRawFormats) {
      // For RGB the bit count picks between the BGR and BGRx rows; for other codes the first
      // matching row is taken.
      if (m.fourcc == format.fourcc && (m.fourcc != kCompressionRgb || m.bits == format.bits)) {
        caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, m.gstFormat, nullptr);
        break;
      }
    }
  }
  if (!caps) return nullptr;
  gst_caps_set_simple(caps, "width", G_TYPE_INT, format.width, "height", G_TYPE_INT, height, nullptr);
  int num = 0, den = 1;
  // Without tolerance, or for a duration of 2 or less, an exact fraction is set. A duration of 0
  // or less makes framerateOf fail, so no framerate field is set at all.
  if (rateTolerance && format.frameDuration > 2) {
    // One part in 2000 either side: far finer than any two rates a device offers.
    const int64_t slack = std::max<int64_t>(2, format.frameDuration / 2000);
    const int64_t slowest = format.frameDuration + slack, fastest = format.frameDuration - slack;
    int minNum = 0, minDen = 1, maxNum = 0, maxDen = 1;
    gst_util_double_to_fraction(static_cast<double>(kUnitsPerSecond) / slowest, &minNum, &minDen);
    gst_util_double_to_fraction(static_cast<double>(kUnitsPerSecond) / fastest, &maxNum, &maxDen);
    gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION_RANGE, minNum, minDen, maxNum, maxDen,
                        nullptr);
  } else if (framerateOf(format.frameDuration, num, den)) {
    gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, num, den, nullptr);
  }
  if (format.interlaceFlags & kInterlaceIsInterlaced) {
    gst_caps_set_simple(caps, "interlace-mode", G_TYPE_STRING, "interleaved", "field-order",
                        G_TYPE_STRING,
                        (format.interlaceFlags & kInterlaceField1First) ? "top-field-first"
                                                                        : "bottom-field-first",
                        nullptr);
  }
  return caps;
}

GstCaps* capsFromAudioFormat(const AudioFormat& format) {
  const char* name = nullptr;
  switch (format.bits) {
    case 8: name = "U8"; break;
    case 16: name = "S16LE"; break;
    case 24: name = "S24LE"; break;
    case 32: name = "S32LE"; break;
    default: return nullptr;
  }
  if (format.channels <= 0 || format.rate <= 0) return nullptr;
  return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, name, "layout", G_TYPE_STRING,
                             "interleaved", "channels", G_TYPE_INT, format.channels, "rate",
                             G_TYPE_INT, format.rate, nullptr);
}

double upstreamLatencyMs(GstPad* pad) {
  GstQuery* query = gst_query_new_latency();
  GstClockTime min = 0;
  if (gst_pad_peer_query(pad, query)) gst_query_parse_latency(query, nullptr, &min, nullptr);
  gst_query_unref(query);
  // The latency answer is in nanoseconds. An unanswered query leaves min at 0, and an invalid min
  // also gives 0.
  return GST_CLOCK_TIME_IS_VALID(min) ? static_cast<double>(min) / 1e6 : 0.0;
}

}  // namespace tarvix::media
