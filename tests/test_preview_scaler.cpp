// The preview's own converter and JPEG decoder against the framework's: the same pictures come
// out alike (PSNR), the decoder decodes at the smallest DCT size that still covers the area,
// and the formats they do not take still reach the renderer through the fall-back.

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "emulator/DeviceTypes.h"
#include "emulator/EmulatedVideoSource.h"
#include "platform/media/FormatStage.h"
#include "platform/media/MediaFormat.h"
#include "platform/media/MediaRuntime.h"
#include "platform/media/ThreadHandoff.h"

namespace {

using tarvix::media::FormatStage;

// Packed BGRx with no row padding, so bgrx.size() is width × height × 4.
struct Picture {
  std::vector<uint8_t> bgrx;
  int width = 0, height = 0;
};

// Runs one sample through `chain` into BGRx of width x height; `decodedWidth` receives the
// width of the frames leaving the element named "dec", when there is one.
Picture convert(GstSample* input, const std::string& chain, int width, int height,
                int* decodedWidth = nullptr) {
  // The caps before appsink fix both the format and the size, so the chain must negotiate scaling
  // to exactly width × height.
  const std::string description = "appsrc name=in ! " + chain +
                                  " ! video/x-raw,format=BGRx,width=" + std::to_string(width) +
                                  ",height=" + std::to_string(height) + " ! appsink name=out sync=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  // On a parse failure, the test is failed and an empty Picture is returned; its zero width then
  // fails the callers' width assertions.
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return {};
  }
  GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  // appsrc takes the input sample's caps, so the chain negotiates from the picture's own format.
  g_object_set(in, "caps", gst_sample_get_caps(input), "format", GST_FORMAT_TIME, nullptr);
  // Each pipeline in this file is set to PLAYING only after markHandOff and returned to NULL
  // before markTakeOver, so that pair brackets the time its streaming threads run.
  tarvix::media::markHandOff();
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // Push takes ownership of the buffer, so an extra reference is taken; the shared sample keeps
  // its own for later cases.
  gst_app_src_push_buffer(GST_APP_SRC(in), gst_buffer_ref(gst_sample_get_buffer(input)));
  // End of stream follows the single buffer, so the pipeline can finish instead of waiting for
  // more.
  gst_app_src_end_of_stream(GST_APP_SRC(in));
  Picture picture;
  // Waits up to 20 seconds; if no frame arrives, the Picture stays empty and the size checks fail.
  if (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 20 * GST_SECOND)) {
    GstVideoInfo info;
    GstVideoFrame frame;
    if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
        gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
      picture.width = GST_VIDEO_FRAME_WIDTH(&frame);
      picture.height = GST_VIDEO_FRAME_HEIGHT(&frame);
      const auto* p = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
      for (int y = 0; y < picture.height; ++y) {
        // Rows are copied one at a time because the plane stride may be larger than width × 4.
        const uint8_t* row = p + static_cast<size_t>(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
        picture.bgrx.insert(picture.bgrx.end(), row, row + picture.width * 4);
      }
      gst_video_frame_unmap(&frame);
    }
    gst_sample_unref(sample);
  }
  // The decoder's negotiated output width is read from its src pad before the pipeline is set to
  // NULL.
  if (GstElement* dec = gst_bin_get_by_name(GST_BIN(pipeline), "dec")) {
    GstPad* pad = gst_element_get_static_pad(dec, "src");
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
      gst_structure_get_int(gst_caps_get_structure(caps, 0), "width", decodedWidth);
      gst_caps_unref(caps);
    }
    gst_object_unref(pad);
    gst_object_unref(dec);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  tarvix::media::markTakeOver();
  gst_object_unref(in);
  gst_object_unref(out);
  gst_object_unref(pipeline);
  return picture;
}

double psnr(const Picture& a, const Picture& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  if (a.bgrx.size() != b.bgrx.size() || a.bgrx.empty()) return 0;
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.bgrx.size(); ++i) {
    if (i % 4 == 3) continue;  // the unused byte
    const double d = static_cast<double>(a.bgrx[i]) - b.bgrx[i];
    sum += d * d;
    ++n;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

// A frame with what photographs have and test bars lack: detail at every scale (octaves of
// smooth noise), soft gradients, and a few hard edges.
GstSample* photographLike(int width, int height) {
  // A fixed seed builds the same picture on every run, so the thresholds stay repeatable.
  std::mt19937 random(20261213);
  std::vector<float> value(static_cast<size_t>(width) * height * 3, 0.0f);
  // Seven octaves: the cell halves from 256 px to 4 px, and the amplitude 70 / 2^octave + 6 falls
  // from 76 to about 7.
  for (int octave = 0; octave < 7; ++octave) {
    const int cell = 256 >> octave;
    // Two extra grid points per axis keep x0 + 1 and y0 + 1 in range: at width 1920 and cell 256,
    // x0 reaches 7 and the grid is 9 wide.
    const int gw = width / cell + 2, gh = height / cell + 2;
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> grid(static_cast<size_t>(gw) * gh * 3);
    for (float& g : grid) g = noise(random);
    const float amplitude = 70.0f / static_cast<float>(1 << octave) + 6.0f;
    for (int y = 0; y < height; ++y) {
      const float fy = static_cast<float>(y) / cell;
      const int y0 = static_cast<int>(fy);
      const float ty = fy - y0;
      for (int x = 0; x < width; ++x) {
        const float fx = static_cast<float>(x) / cell;
        const int x0 = static_cast<int>(fx);
        const float tx = fx - x0;
        for (int c = 0; c < 3; ++c) {
          auto at = [&](int gx, int gy) { return grid[(static_cast<size_t>(gy) * gw + gx) * 3 + c]; };
          // Bilinear blend of the four grid corners around the pixel, done separately for each
          // channel.
          const float top = at(x0, y0) * (1 - tx) + at(x0 + 1, y0) * tx;
          const float bottom = at(x0, y0 + 1) * (1 - tx) + at(x0 + 1, y0 + 1) * tx;
          value[(static_cast<size_t>(y) * width + x) * 3 + c] += amplitude * (top * (1 - ty) + bottom * ty);
        }
      }
    }
  }
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, static_cast<size_t>(width) * height * 4, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // A flat-coloured disc, centred at 30% of the width and mid-height with a radius of a fifth
      // of the height, supplies the hard edges.
      const bool disc = std::hypot(x - width * 0.3, y - height * 0.5) < height * 0.2;
      for (int c = 0; c < 3; ++c) {
        // A slow horizontal sine, shifted per channel, gives the soft gradient. Bytes 0 to 2 are
        // B, G and R, so c == 2 makes the disc mostly red; values are clamped to 0..255 before
        // storing.
        float v = 128.0f + 60.0f * std::sin(x * 0.002f + c) + value[(static_cast<size_t>(y) * width + x) * 3 + c];
        if (disc) v = c == 2 ? 230.0f : 40.0f;
        map.data[(static_cast<size_t>(y) * width + x) * 4 + c] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
      }
      // The unused fourth byte is set to 255.
      map.data[(static_cast<size_t>(y) * width + x) * 4 + 3] = 255;
    }
  }
  gst_buffer_unmap(buffer, &map);
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT,
                                      width, "height", G_TYPE_INT, height, "framerate",
                                      GST_TYPE_FRACTION, 60, 1, nullptr);
  // The sample takes its own references to the buffer and caps, so the local ones are released.
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  gst_caps_unref(caps);
  gst_buffer_unref(buffer);
  return sample;
}

// The same picture in another format (as a card would send it), through the framework.
GstSample* reformat(GstSample* sample, const char* caps) {
  GstCaps* target = gst_caps_from_string(caps);
  const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
  int w = 0, h = 0;
  gst_structure_get_int(s, "width", &w);
  gst_structure_get_int(s, "height", &h);
  // A prefix test for raw caps: only raw targets get the source's width and height, and JPEG caps
  // are passed on as given.
  if (gst_caps_get_structure(target, 0) && std::string(caps).rfind("video/x-raw", 0) == 0)
    gst_caps_set_simple(target, "width", G_TYPE_INT, w, "height", G_TYPE_INT, h, nullptr);
  GError* error = nullptr;
  // On error, a failure is recorded and `out` is returned as it is, which may be null.
  GstSample* out = gst_video_convert_sample(sample, target, GST_CLOCK_TIME_NONE, &error);
  gst_caps_unref(target);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return out;
}

// One frame of the emulated card's moving test picture, raw or as its JPEG.
GstSample* emulatorFrame(bool mjpeg) {
  // A source with a default SignalState; `mjpeg` selects JPEG output instead of raw.
  auto source = tarvix::emu::EmulatedVideoSource::create(1, tarvix::emu::SignalState{}, mjpeg);
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  gst_bin_add_many(GST_BIN(pipeline), source->element(), sink, nullptr);
  gst_element_link(source->element(), sink);
  tarvix::media::markHandOff();
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // Only the first frame is kept; its sample carries the caps the source negotiated, which convert
  // later hands to appsrc.
  GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 20 * GST_SECOND);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  tarvix::media::markTakeOver();
  gst_object_unref(pipeline);
  return sample;
}

class PreviewScaler : public ::testing::Test {
 protected:
  // The pictures are built once per suite and shared by every test. A failed build leaves a null,
  // which each test asserts against before use.
  static void SetUpTestSuite() {
    tarvix::media::ensureMediaRuntime();
    emulatorRaw = emulatorFrame(false);
    emulatorJpeg = emulatorFrame(true);
    photo = photographLike(1920, 1080);
    // A card's JPEG encoder samples 4:2:2.
    GstSample* photo422 = reformat(photo, "video/x-raw,format=Y42B");
    // The JPEG is encoded from the 4:2:2 copy, and the intermediate is released once encoded.
    photoJpeg = reformat(photo422, "image/jpeg");
    gst_sample_unref(photo422);
  }
  static void TearDownTestSuite() {
    for (GstSample* s : {emulatorRaw, emulatorJpeg, photo, photoJpeg})
      if (s) gst_sample_unref(s);
  }
  static inline GstSample* emulatorRaw = nullptr;
  static inline GstSample* emulatorJpeg = nullptr;
  static inline GstSample* photo = nullptr;
  static inline GstSample* photoJpeg = nullptr;
};

TEST_F(PreviewScaler, RawFormatsComeOutAsTheFrameworksConverterMakesThem) {
  ASSERT_TRUE(emulatorRaw && photo);
  struct Case {
    const char* name;
    GstSample* picture;
    const char* format;  // nullptr: as the picture comes
    int width, height;
  };
  // The sizes include an odd width (725), an odd height (407) and an enlargement to 2560 × 1440,
  // as well as reductions.
  const Case cases[] = {
      {"emulator YUY2 into a 740-wide area", emulatorRaw, nullptr, 740, 416},
      {"emulator YUY2 at its own size", emulatorRaw, nullptr, 1920, 1080},
      {"photograph YUY2", photo, "YUY2", 740, 416},
      {"photograph UYVY", photo, "UYVY", 725, 408},
      {"photograph NV12", photo, "NV12", 740, 416},
      {"photograph I420", photo, "I420", 740, 416},
      {"photograph YUY2 enlarged", photo, "YUY2", 2560, 1440},
      {"photograph I420, odd size", photo, "I420", 725, 407},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GstSample* input = c.picture;
    if (c.format) {
      // bt601 colorimetry fixes the matrix in the reformatted input, so both converters read the
      // same one.
      const std::string caps = std::string("video/x-raw,format=") + c.format + ",colorimetry=bt601";
      input = reformat(c.picture, caps.c_str());
      ASSERT_NE(nullptr, input);
    }
    const Picture ours = convert(input, "tarvixpreviewscale", c.width, c.height);
    // The framework's converter is the reference; the two outputs must agree to at least 35 dB.
    const Picture reference = convert(input, "videoconvertscale", c.width, c.height);
    if (c.format) gst_sample_unref(input);
    ASSERT_EQ(c.width, ours.width);
    EXPECT_GE(psnr(ours, reference), 35.0);
  }
}

TEST_F(PreviewScaler, JpegIsDecodedAtTheSmallestScaleThatCoversTheArea) {
  ASSERT_TRUE(emulatorJpeg && photoJpeg);
  // A reduced DCT averages the detail that the reference's two-tap scaler skips over (at an
  // eighth it aliases), and softens the test bars' hard edges a little more: those cases are
  // held to 32 dB, still far above what a wrong matrix, range, plane or phase gives (< 25).
  struct Case {
    const char* name;
    GstSample* picture;
    int width, height;
    int decodedWidth;
    double minDb;
  };
  // From 1920 wide, half is 960, a quarter 480 and an eighth 240. The smallest of these still as
  // wide as the area is expected: 740 needs half (480 < 740 ≤ 960), 480 takes a quarter exactly,
  // 200 an eighth, and 1000 or 2560 exceed 960, so the full 1920 is decoded.
  const Case cases[] = {
      {"emulator, 740-wide area: half", emulatorJpeg, 740, 416, 960, 32},
      {"photograph, 740-wide area: half", photoJpeg, 740, 416, 960, 35},
      {"photograph, 480 wide: a quarter exactly", photoJpeg, 480, 270, 480, 35},
      {"photograph, 200 wide: an eighth", photoJpeg, 200, 112, 240, 32},
      {"photograph, larger than half: full", photoJpeg, 1000, 562, 1920, 35},
      {"photograph, enlarged: full", photoJpeg, 2560, 1440, 1920, 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int decoded = 0;
    const Picture ours = convert(c.picture, "tarvixjpegdec name=dec ! tarvixpreviewscale", c.width,
                                 c.height, &decoded);
    // The reference always decodes at full size and then scales.
    const Picture reference = convert(c.picture, "jpegdec ! videoconvertscale", c.width, c.height);
    EXPECT_EQ(c.decodedWidth, decoded);
    ASSERT_EQ(c.width, ours.width);
    EXPECT_GE(psnr(ours, reference), c.minDb);
  }
}

TEST_F(PreviewScaler, ACorruptJpegIsDroppedAndTheNextOneShown) {
  ASSERT_TRUE(photoJpeg);
  GstBuffer* good = gst_sample_get_buffer(photoJpeg);
  GstBuffer* bad = gst_buffer_new_allocate(nullptr, 64, nullptr);
  // 64 bytes of one repeated value, which is no valid JPEG, pushed ahead of the good frame.
  gst_buffer_memset(bad, 0, 0x5A, 64);
  const std::string description =
      "appsrc name=in format=time ! tarvixjpegdec ! tarvixpreviewscale ! "
      "video/x-raw,format=BGRx,width=740,height=416 ! appsink name=out sync=false";
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  ASSERT_NE(nullptr, pipeline);
  GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  // appsrc takes the good JPEG's caps, so the bad buffer arrives labelled as a JPEG.
  g_object_set(in, "caps", gst_sample_get_caps(photoJpeg), nullptr);
  tarvix::media::markHandOff();
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // Pushed without an extra reference, so appsrc takes the only one; the good buffer is ref'd
  // because photoJpeg keeps it.
  gst_app_src_push_buffer(GST_APP_SRC(in), bad);
  gst_app_src_push_buffer(GST_APP_SRC(in), gst_buffer_ref(good));
  gst_app_src_end_of_stream(GST_APP_SRC(in));
  int frames = 0;
  // Pulls until end of stream or the timeout returns null. Exactly one frame is expected: the
  // corrupt buffer is dropped without ending the stream, and the good one is shown.
  while (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 20 * GST_SECOND)) {
    ++frames;
    gst_sample_unref(s);
  }
  EXPECT_EQ(1, frames);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  tarvix::media::markTakeOver();
  gst_object_unref(in);
  gst_object_unref(out);
  gst_object_unref(pipeline);
}

// What the stage holds inside, by factory name.
std::vector<std::string> insides(FormatStage& stage) {
  std::vector<std::string> names;
  // Recursive iteration lists elements inside nested bins too; the GValue is reset after each item
  // to release its reference.
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(stage.element()));
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstElementFactory* f = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
    // The factory's name is collected, not the element instance's name.
    if (f) names.emplace_back(GST_OBJECT_NAME(f));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return names;
}

bool holds(const std::vector<std::string>& names, const char* factory) {
  return std::find(names.begin(), names.end(), factory) != names.end();
}

TEST_F(PreviewScaler, TheStagesTakeTheOwnElementsForCardFormatsAndTheFrameworksForTheRest) {
  using namespace tarvix::media;
  struct Case {
    uint32_t fourcc;
    const char* decoder;
    const char* converter;
  };
  // Per the table, YUY2, UYVY, NV12, I420 and MJPG get the own converter, and only MJPG gets the
  // own decoder. The raw formats get identity as the decoder, and YV12 and RGB fall back to the
  // framework's converter.
  const Case cases[] = {
      {kFourccYUY2, "identity", "tarvixpreviewscale"},
      {kFourccUYVY, "identity", "tarvixpreviewscale"},
      {kFourccNV12, "identity", "tarvixpreviewscale"},
      {kFourccI420, "identity", "tarvixpreviewscale"},
      {kFourccMJPG, "tarvixjpegdec", "tarvixpreviewscale"},
      {kFourccYV12, "identity", "videoconvertscale"},
      {kCompressionRgb, "identity", "videoconvertscale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fourcc);
    auto decoder = FormatStage::makeDecompressor();
    auto converter = FormatStage::makeColourConverter();
    // selectFor must succeed for every listed format, including the fall-back ones.
    ASSERT_TRUE(decoder->selectFor(c.fourcc));
    ASSERT_TRUE(converter->selectFor(c.fourcc));
    EXPECT_TRUE(holds(insides(*decoder), c.decoder));
    EXPECT_TRUE(holds(insides(*converter), c.converter));
  }
}

// A format the own converter does not take still reaches the renderer, fitted.
TEST_F(PreviewScaler, AFormatTheOwnConverterDoesNotTakeStillPreviews) {
  ASSERT_TRUE(photo);
  for (const char* format : {"YV12", "RGB"}) {
    SCOPED_TRACE(format);
    const std::string caps = std::string("video/x-raw,format=") + format;
    GstSample* input = reformat(photo, caps.c_str());
    ASSERT_NE(nullptr, input);
    // The capsfilter below stands in for the renderer's fixed 740 × 416 BGRx input.
    auto converter = FormatStage::makeColourConverter();
    ASSERT_TRUE(converter->selectFor(std::string(format) == "RGB" ? tarvix::media::kCompressionRgb
                                                                  : tarvix::media::kFourccYV12));
    GstElement* pipeline = gst_pipeline_new(nullptr);
    GstElement* in = gst_element_factory_make("appsrc", nullptr);
    GstElement* fit = gst_element_factory_make("capsfilter", nullptr);
    GstElement* out = gst_element_factory_make("appsink", nullptr);
    GstCaps* fitCaps = gst_caps_from_string("video/x-raw,format=BGRx,width=740,height=416");
    g_object_set(fit, "caps", fitCaps, nullptr);
    gst_caps_unref(fitCaps);
    g_object_set(in, "caps", gst_sample_get_caps(input), "format", GST_FORMAT_TIME, nullptr);
    g_object_set(out, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), in, converter->element(), fit, out, nullptr);
    ASSERT_TRUE(gst_element_link_many(in, converter->element(), fit, out, nullptr));
    tarvix::media::markHandOff();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    gst_app_src_push_buffer(GST_APP_SRC(in), gst_buffer_ref(gst_sample_get_buffer(input)));
    gst_app_src_end_of_stream(GST_APP_SRC(in));
    GstSample* shown = gst_app_sink_try_pull_sample(GST_APP_SINK(out), 20 * GST_SECOND);
    ASSERT_NE(nullptr, shown);
    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(shown)));
    // Only the width is checked, which shows the fall-back converter scaled the picture to fit.
    EXPECT_EQ(740, GST_VIDEO_INFO_WIDTH(&info));
    gst_sample_unref(shown);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    tarvix::media::markTakeOver();
    // appsrc, the filter and appsink belong to the pipeline once added, so releasing the pipeline
    // releases them too.
    gst_object_unref(pipeline);
    gst_sample_unref(input);
  }
}

}  // namespace
