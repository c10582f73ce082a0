// The media layer under the graphs: formats to and from caps, where the picture goes in the
// preview, and the sample grabber filter between test pads.

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>

#include "platform/media/MediaCaps.h"
#include "platform/media/MediaGraph.h"
#include "platform/media/MediaRuntime.h"
#include "platform/media/SampleGrabberFilter.h"
#include "platform/media/SystemDeviceSource.h"
#include "platform/media/ThreadHandoff.h"
#include "platform/media/VideoWindow.h"
#include "platform/media/X11CoverWatch.h"
#include "platform/media/X11Window.h"
#include "support/MediaFixtures.h"

namespace {

using namespace tarvix::media;

// Each case builds a 1920x1080 VideoFormat, checks the exact caps string `capsFromVideoFormat`
// writes, then parses that caps back and expects fourcc, bits, frame duration and interlace flags
// unchanged.
TEST(MediaCaps, VideoFormatsSurviveTheTripThroughCaps) {
  ensureMediaRuntime();
  struct Case {
    const char* what;
    uint32_t fourcc;
    int bits;
    int64_t duration;
    uint32_t interlace;
    const char* caps;
  };
  // Durations relate to rates as 10,000,000 divided by the rate, as the last case of the next test
  // shows: 166666 is 60/1, 400000 is 25/1, 200000 is 50/1.
  const Case cases[] = {
      {"YUY2 60p", kFourccYUY2, 16, 166666, 0, "video/x-raw, format=(string)YUY2, width=(int)1920, height=(int)1080, framerate=(fraction)60/1"},
      {"NV12 29.97", kFourccNV12, 12, 333666, 0, "video/x-raw, format=(string)NV12, width=(int)1920, height=(int)1080, framerate=(fraction)30000/1001"},
      {"MJPG", kFourccMJPG, 24, 400000, 0, "image/jpeg, width=(int)1920, height=(int)1080, framerate=(fraction)25/1"},
      {"RGB32", kCompressionRgb, 32, 200000, 0, "video/x-raw, format=(string)BGRx, width=(int)1920, height=(int)1080, framerate=(fraction)50/1"},
      {"1080i", kFourccYUY2, 16, 333333, kInterlaceIsInterlaced | kInterlaceField1First,
       "video/x-raw, format=(string)YUY2, width=(int)1920, height=(int)1080, framerate=(fraction)30/1, interlace-mode=(string)interleaved, field-order=(string)top-field-first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoFormat f;
    f.fourcc = c.fourcc;
    f.width = 1920;
    f.height = 1080;
    f.bits = c.bits;
    f.frameDuration = c.duration;
    f.interlaceFlags = c.interlace;
    // The caller owns the returned caps and unrefs it at the end of each iteration.
    GstCaps* caps = capsFromVideoFormat(f);
    ASSERT_NE(nullptr, caps);
    gchar* text = gst_caps_to_string(caps);
    // Field order in the string is fixed, so a change in how or when fields are set breaks these
    // exact comparisons.
    EXPECT_STREQ(c.caps, text);
    g_free(text);
    VideoFormat back;
    // Only the first structure is read back; each caps built here has exactly one.
    ASSERT_TRUE(videoFormatFromStructure(gst_caps_get_structure(caps, 0), back));
    EXPECT_EQ(c.fourcc, back.fourcc);
    EXPECT_EQ(c.bits, back.bits);
    EXPECT_EQ(c.duration, back.frameDuration);
    EXPECT_EQ(c.interlace, back.interlaceFlags);
    gst_caps_unref(caps);
  }
}

// `framerateOf` maps a frame duration to a fraction, snapping near-misses of a common rate to that
// rate's exact fraction. Other durations fall back to 10000000 over the duration itself.
TEST(MediaCaps, RatesReadBackFromTruncatedHeadersFindTheirFraction) {
  struct Case {
    int64_t duration;
    int num, den;
  };
  // 29.970 read from 333666 and written back gives 333667: still the NTSC rate.
  const Case cases[] = {{333667, 30000, 1001}, {333666, 30000, 1001}, {166666, 60, 1},
                        {166667, 60, 1},       {417083, 24000, 1001}, {1333333, 10000000, 1333333}};
  for (const Case& c : cases) {
    int num = 0, den = 0;
    ASSERT_TRUE(framerateOf(c.duration, num, den));
    EXPECT_EQ(c.num, num) << c.duration;
    EXPECT_EQ(c.den, den) << c.duration;
  }
  int num = 0, den = 0;
  // A zero duration has no rate, so the call fails rather than dividing by zero.
  EXPECT_FALSE(framerateOf(0, num, den));
}

// Where the picture goes in the preview: its shape kept, centred, rounded to whole pixels; the
// whole area while the picture's size is not known.
TEST(PictureFit, TheLargestPictureOfTheSourcesShapeCentred) {
  struct Case {
    const char* what;
    int pictureWidth, pictureHeight, areaWidth, areaHeight;
    int left, top, width, height;
  } cases[] = {
      {"4:3, bars beside", 1024, 768, 740, 459, 64, 0, 612, 459},
      {"16:9, bars above and below", 1920, 1080, 740, 459, 0, 21, 740, 416},
      {"the area's own shape", 1920, 1080, 320, 180, 0, 0, 320, 180},
      {"smaller than the area: scaled up", 640, 480, 1280, 1024, 0, 32, 1280, 960},
      {"rounds to the nearer pixel", 1920, 1080, 740, 408, 7, 0, 725, 408},
      {"a sliver stays a pixel", 4096, 1, 100, 100, 0, 49, 100, 1},
      {"size not known", 0, 0, 740, 459, 0, 0, 740, 459},
  };
  for (const Case& c : cases) {
    // Worked case: 1024x768 in 740x459 is height-bound, so width = 1024*459/768 = 612 and left =
    // (740-612)/2 = 64. A 4096x1 sliver in 100x100 scales to 0.02 px high, is kept at 1, and sits
    // at (100-1)/2 = 49.
    const PictureRect r = fitPicture(c.pictureWidth, c.pictureHeight, c.areaWidth, c.areaHeight);
    EXPECT_EQ(c.left, r.left) << c.what;
    EXPECT_EQ(c.top, r.top) << c.what;
    EXPECT_EQ(c.width, r.width) << c.what;
    EXPECT_EQ(c.height, r.height) << c.what;
  }
}

TEST(DeviceOrder, PathsCompareTheirNumbersAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  const Case cases[] = {
      {"/dev/video9", "/dev/video10", true},
      {"/dev/video10", "/dev/video9", false},
      {"/dev/video2", "/dev/video2", false},
      {"hw:1,0", "hw:1,1", true},
      {"/dev/video02", "/dev/video3", true},
      // Longer than any integer type: compared by length, then digit by digit.
      {"alsa_input.usb-Cap_123456789012345678901234-02", "alsa_input.usb-Cap_123456789012345678901235-02", true},
      {"alsa_input.usb-Cap_99999999999999999999999-02", "alsa_input.usb-Cap_100000000000000000000000-02", true},
      {"alsa_input.usb-Cap_100000000000000000000000-02", "alsa_input.usb-Cap_99999999999999999999999-02", false},
  };
  // Digit runs compare as numbers, so video9 sorts before video10, and 02 before 3 despite its
  // leading zero.
  for (const Case& c : cases) EXPECT_EQ(c.less, devicePathLess(c.a, c.b)) << c.a << " < " << c.b;
}

// appsrc -> grabber [-> appsink]
class GrabberPipeline : public ::testing::Test, public SampleGrabberCallback {
 protected:
  // The callback is set before the pads are linked. Each output pin of the source is linked
  // directly to each input pin of the grabber; the appsrc uses time format so the PTS set in push
  // is read as stream time.
  void SetUp() override {
    ensureMediaRuntime();
    source = std::make_shared<MediaFilter>(gst_element_factory_make("appsrc", nullptr));
    g_object_set(source->element(), "format", GST_FORMAT_TIME, nullptr);
    grabber = SampleGrabberFilter::create();
    ASSERT_NE(nullptr, grabber);
    ASSERT_TRUE(graph.add(*source, "source"));
    ASSERT_TRUE(graph.add(*grabber, "grabber"));
    grabber->setCallback(this);
    auto out = source->pins();
    auto in = grabber->pins();
    for (auto& o : out) {
      for (auto& i : in) {
        if (o.isOutput() && !i.isOutput()) {
          ASSERT_TRUE(MediaGraph::connectDirect(o, i));
        }
      }
    }
  }
  // Optional downstream sink with sync off, so pulled samples arrive without waiting on the 2 s
  // timestamp.
  void addSink() {
    sink = std::make_shared<MediaFilter>(gst_element_factory_make("appsink", nullptr));
    g_object_set(sink->element(), "sync", FALSE, nullptr);
    ASSERT_TRUE(graph.add(*sink, "sink"));
    ASSERT_TRUE(gst_element_link(grabber->element(), sink->element()));
  }
  // Each buffer is filled with 0x5A and stamped at 2 s, which the callback reports back as time
  // 2.0 and first byte 0x5A.
  void push(size_t bytes) {
    GstBuffer* b = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_memset(b, 0, 0x5A, bytes);
    GST_BUFFER_PTS(b) = 2 * GST_SECOND;
    markHandOff();
    ASSERT_EQ(GST_FLOW_OK, gst_app_src_push_buffer(GST_APP_SRC(source->element()), b));
  }
  // Runs on a streaming thread, which is why every field it writes is atomic. Setting the actual
  // length to 0 when emptyIt is set makes the grabber pass on an emptied buffer.
  void SampleCB(double time, MediaSample& sample) override {
    lastTime = time;
    lastLength = sample.actualDataLength();
    firstByte = sample.pointer()[0];
    if (emptyIt) sample.setActualDataLength(0);
    calls.fetch_add(1);
  }
  // The graph is halted before the callback is cleared, so streaming stops before this fixture
  // stops receiving samples.
  void TearDown() override {
    graph.halt();
    grabber->setCallback(nullptr);
  }
  MediaGraph graph;
  FilterRef source, sink;
  std::shared_ptr<SampleGrabberFilter> grabber;
  std::atomic<int> calls{0};
  std::atomic<double> lastTime{0};
  std::atomic<int> lastLength{0};
  std::atomic<int> firstByte{0};
  std::atomic<bool> emptyIt{false};
};

// The first push checks what the callback saw. The second has the callback empty the sample; the
// sink then gets a zero-size buffer flagged as a gap instead of the data.
TEST_F(GrabberPipeline, HandsOverEachBufferAndSendsAnEmptiedOneOnEmpty) {
  addSink();
  ASSERT_TRUE(graph.run());
  push(100);
  GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink->element()), 5 * GST_SECOND);
  ASSERT_NE(nullptr, sample);
  EXPECT_EQ(100u, gst_buffer_get_size(gst_sample_get_buffer(sample)));
  gst_sample_unref(sample);
  EXPECT_EQ(1, calls.load());
  EXPECT_DOUBLE_EQ(2.0, lastTime.load());
  EXPECT_EQ(100, lastLength.load());
  EXPECT_EQ(0x5A, firstByte.load());

  // Stored before the push, so the streaming thread sees it for the second buffer.
  emptyIt = true;
  push(100);
  sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink->element()), 5 * GST_SECOND);
  ASSERT_NE(nullptr, sample);
  markTakeOver();
  GstBuffer* emptied = gst_sample_get_buffer(sample);
  EXPECT_EQ(0u, gst_buffer_get_size(emptied));
  EXPECT_TRUE(GST_BUFFER_FLAG_IS_SET(emptied, GST_BUFFER_FLAG_GAP));
  gst_sample_unref(sample);
}

// What a source posts when its device fails under it (a card pulled while it streams) reaches
// the graph's owner instead of ending in a log line.
TEST_F(GrabberPipeline, AnErrorTheStreamReportsIsKeptForTheGraphsOwner) {
  addSink();
  ASSERT_TRUE(graph.run());
  push(100);
  // Normal streaming leaves the error empty.
  EXPECT_EQ("", graph.lastError());
  GST_ELEMENT_ERROR(source->element(), RESOURCE, READ, ("Could not read from resource."),
                    ("the device has gone"));
  EXPECT_EQ("source: Could not read from resource.", graph.lastError());
}

// Without a sink the grabber's output is unlinked. Every buffer still reaches the callback, and
// the source keeps accepting pushes.
TEST_F(GrabberPipeline, UnconnectedOutputSwallowsBuffersWithoutStoppingTheStream) {
  ASSERT_TRUE(graph.run());
  for (int i = 0; i < 5; ++i) push(64);
  EXPECT_TRUE(tarvix::test::waitFor([&] { return calls.load() == 5; }, 5));
  // A not-linked flow would have ended the stream: pushing still works.
  push(64);
  EXPECT_TRUE(tarvix::test::waitFor([&] { return calls.load() == 6; }, 5));
}

}  // namespace

// A window another one covers wholly is reported covered, and uncovered once that one goes;
// one covered in part is not.
TEST(CoverWatch, AWindowIsCoveredOnlyWhileAnotherHidesAllOfIt) {
  tarvix::test::VirtualDisplay display;
  if (!display.started()) GTEST_SKIP() << "no Xvfb";
  auto preview = tarvix::media::X11Window::open(320, 200, "preview");
  ASSERT_NE(nullptr, preview);
  auto watch = tarvix::media::X11CoverWatch::open(preview->xid());
  ASSERT_NE(nullptr, watch);
  auto settle = [&](bool covered) {
    // Each poll refreshes the watch before comparing, for up to 10 seconds.
    return tarvix::test::waitFor([&] { watch->update(); return watch->covered() == covered; }, 10);
  };
  EXPECT_TRUE(settle(false));
  {
    // Both windows sit at the screen's corner: a smaller one covers part of it.
    auto part = tarvix::media::X11Window::open(100, 100, "part");
    ASSERT_NE(nullptr, part);
    // A predicate that is never true turns waitFor into a fixed 0.3 s pause. settle(false) would
    // pass at once, before the partial window could appear.
    tarvix::test::waitFor([&] { return false; }, 0.3);
    watch->update();
    EXPECT_FALSE(watch->covered());
  }
  {
    auto whole = tarvix::media::X11Window::open(400, 300, "whole");
    ASSERT_NE(nullptr, whole);
    // The window larger than the preview, at the same corner, hides it wholly.
    EXPECT_TRUE(settle(true));
  }
  // Leaving the block closes the covering window, so the watch must drop back to uncovered.
  EXPECT_TRUE(settle(false));
}
