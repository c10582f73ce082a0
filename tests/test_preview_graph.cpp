// The graph rules on devices a test lists: how filters are found by name, connected and run,
// how the video graph reads and writes formats, and how the audio graph names its device.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "emulator/EmulatedAudioSource.h"
#include "platform/media/MediaRuntime.h"
#include "platform/media/StreamConfig.h"
#include "preview/CAnalogDeviceAudioGraph.h"
#include "preview/CAnalogDeviceVideoGraph.h"
#include "support/MediaFixtures.h"

namespace {

using tarvix::media::DeviceCategory;
using tarvix::media::DeviceEntry;
using tarvix::media::FilterRef;
using tarvix::media::MediaFilter;
using tarvix::media::VideoFormat;
using tarvix::test::ListedDevices;
using tarvix::test::ScopedDeviceSource;

// Starts the media runtime before the factory lookup, so the helper works even outside the
// fixture; the nullptr name lets GStreamer pick a unique element name, and an unknown factory
// yields NULL.
GstElement* newElement(const char* factory) {
  tarvix::media::ensureMediaRuntime();
  return gst_element_factory_make(factory, nullptr);
}

// Wraps a fresh element in a shared MediaFilter, so the graph and the test can hold the same
// filter.
FilterRef element(const char* factory) { return std::make_shared<MediaFilter>(newElement(factory)); }

// A video capture function whose formats the test sets and whose last applied format it reads.
class ScriptedCapture : public MediaFilter, public tarvix::media::StreamConfig {
 public:
  // Backed by a real videotestsrc, so the graph can link it like any capture element; the format
  // methods below only read and write the scripted fields and never touch that element.
  ScriptedCapture() : MediaFilter(newElement("videotestsrc")) {}
  // Hands the graph this same object as its format control, which is how the graph reaches the
  // scripted formats.
  StreamConfig* streamConfig() override { return this; }
  // Always succeeds; tests change current between graph creations, such as its frameDuration, to
  // steer what GetFormat reports.
  bool getVideoFormat(VideoFormat& out) override {
    out = current;
    return true;
  }
  std::vector<VideoFormat> videoCapabilities() override { return capabilities; }
  // Records every write in order and always reports success; tests clear this log after Create so
  // that only the writes of the call under test remain.
  bool setVideoFormat(const VideoFormat& format) override {
    applied.push_back(format);
    return true;
  }
  // The format getVideoFormat reports.
  VideoFormat current;
  // The list returned by videoCapabilities; its order decides which entry counts as first.
  std::vector<VideoFormat> capabilities;
  // Every format written through setVideoFormat, oldest first.
  std::vector<VideoFormat> applied;
};

// Without a bind, each bind call makes a new videotestsrc; a bind returning an empty FilterRef
// stands for a device that is listed but cannot be opened.
DeviceEntry entry(const std::wstring& name, std::function<FilterRef()> bind = {}) {
  DeviceEntry e;
  e.friendlyName = name;
  e.bind = bind ? std::move(bind) : [] { return element("videotestsrc"); };
  return e;
}

// Audio entries bind to the emulated audio source instead of a video test source.
DeviceEntry audioEntry(const std::wstring& name) {
  return entry(name, [] { return tarvix::emu::EmulatedAudioSource::create(); });
}

// Installs the device list each test fills, and keeps every log line so tests can check what the
// graph reported.
class GraphRules : public ::testing::Test {
 protected:
  // The observer can be called while saw or forget runs, so all three hold the mutex around lines.
  void SetUp() override {
    tarvix::media::ensureMediaRuntime();
    tarvix::setLogObserver([this](tarvix::LogKind, std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    });
  }
  // Removes the observer, which captures this, before the fixture is destroyed.
  void TearDown() override { tarvix::setLogObserver(nullptr); }
  // Matches whole lines only: saw("X") is true for "[TARVIX] X\n" but not for a line that merely
  // contains X.
  bool saw(const std::string& text) {
    std::lock_guard lock(mutex);
    for (const auto& l : lines)
      if (l == "[TARVIX] " + text + "\n") return true;
    return false;
  }
  // Lets a later saw check only lines logged after this point.
  void forget() {
    std::lock_guard lock(mutex);
    lines.clear();
  }
  // Declared before installed: members are built in declaration order, and installed needs this
  // list; tests fill it after SetUp, before any graph searches.
  std::shared_ptr<ListedDevices> devices = std::make_shared<ListedDevices>();
  ScopedDeviceSource installed{devices};
  std::mutex mutex;
  std::vector<std::string> lines;
};

// ---- FindFilter ----

TEST_F(GraphRules, FindFilterModesAndSkipCount) {
  // Search walks this list in order; the last two names hold lone surrogates.
  devices->video = {entry(L"QX4100 USB"), entry(L"The QX4100 USB"), entry(L"QX4100 USB Pro"),
                    entry(L"Cam\xD800"), entry(L"Cam\xDFFF")};
  struct Case {
    const char* what;
    const wchar_t* search;
    int index, mode;
    const wchar_t* found;  // nullptr: none
  };
  // index is how many matches are skipped. Prefix with index 1 passes "QX4100 USB", ignores "The
  // QX4100 USB" and takes "QX4100 USB Pro"; substring with index 1 takes "The QX4100 USB"; mode 7
  // with index 2 takes the third substring match.
  const Case cases[] = {
      {"prefix takes the first", L"QX4100 USB", 0, FindFilterPrefix, L"QX4100 USB"},
      {"prefix skips one, not the inner match", L"QX4100 USB", 1, FindFilterPrefix, L"QX4100 USB Pro"},
      {"substring also matches inside", L"QX4100 USB", 1, FindFilterSubstring, L"The QX4100 USB"},
      {"unknown mode is substring", L"QX4100 USB", 2, 7, L"QX4100 USB Pro"},
      {"exact", L"QX4100 USB", 0, FindFilterExact, L"QX4100 USB"},
      {"exact has one match only", L"QX4100 USB", 1, FindFilterExact, nullptr},
      // Both lone surrogates become the same replacement character in the local encoding.
      {"exact through the local encoding", L"Cam\xDFFF", 0, FindFilterExact, L"Cam\xD800"},
      {"no match", L"Nothing", 0, FindFilterSubstring, nullptr},
  };
  // A new graph per case, so no case sees a filter left by another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CGraph graph;
    FilterRef filter;
    // Preset text shows that a failed search leaves the name buffer as it was.
    wchar_t name[128] = L"untouched";
    const int found = graph.FindFilter(DeviceCategory::VideoInputDevice, c.search, c.index, &filter,
                                       name, c.mode);
    EXPECT_EQ(c.found != nullptr, found == 1);
    EXPECT_EQ(c.found ? c.found : L"untouched", std::wstring(name));
    EXPECT_EQ(c.found != nullptr, filter != nullptr);
  }
}

// The unreadable entry has no friendly name and is passed over; the busy entry matches but binds
// to nothing.
TEST_F(GraphRules, FindFilterPassesOverUnreadableAndUnbindableEntries) {
  DeviceEntry unreadable = entry(L"QX4100 USB");
  unreadable.hasFriendlyName = false;
  devices->video = {unreadable, entry(L"QX4100 USB busy", [] { return FilterRef(); }),
                    entry(L"QX4100 USB second"), entry(L"QX4100 USB third")};
  CGraph graph;
  FilterRef filter;
  wchar_t name[128] = {};
  // Index 0: the unbindable match does not use up the index, the next match is taken.
  ASSERT_EQ(1, graph.FindFilter(DeviceCategory::VideoInputDevice, L"QX4100 USB", 0, &filter, name,
                                FindFilterPrefix));
  EXPECT_EQ(L"QX4100 USB second", std::wstring(name));
  // With index 1 the busy match is the one skipped, so the result is again "QX4100 USB second".
  ASSERT_EQ(1, graph.FindFilter(DeviceCategory::VideoInputDevice, L"QX4100 USB", 1, &filter, name,
                                FindFilterPrefix));
  EXPECT_EQ(L"QX4100 USB second", std::wstring(name));  // skipped the busy one, then bound
}

// A 200-character name must come back cut to 127 characters plus the terminator in a 128-element
// buffer.
TEST_F(GraphRules, FindFilterCutsLongNamesAndReportsAnEmptyCategory) {
  const std::wstring longName(200, L'N');
  devices->video = {entry(longName)};
  CGraph graph;
  FilterRef filter;
  wchar_t name[128];
  ASSERT_EQ(1, graph.FindFilter(DeviceCategory::VideoInputDevice, L"NNN", 0, &filter, name, FindFilterPrefix));
  EXPECT_EQ(longName.substr(0, 127), std::wstring(name));

  // The ks list is empty here, so the category cannot be enumerated and the log carries code 2.
  EXPECT_EQ(0, graph.FindFilter(DeviceCategory::KsCapture, L"x", 0, &filter, name, FindFilterExact));
  EXPECT_TRUE(saw("CGraph::FindFilter( 2 × CreateClassEnumerator() ) ERROR!!"));
  // A listed category with no matching name logs code 3 with the searched name.
  EXPECT_EQ(0, graph.FindFilter(DeviceCategory::VideoInputDevice, L"Absent", 0, &filter, name, FindFilterExact));
  EXPECT_TRUE(saw("CGraph::FindFilter( 3 × \"Absent\" ) ERROR!!"));
}

// ---- connections, run, state ----

TEST_F(GraphRules, ConnectAndDisconnectPinToPin) {
  CGraph graph;
  // The graph must exist before filters can be added.
  ASSERT_EQ(1, graph.CreateGraphBuilder());
  FilterRef source = element("videotestsrc"), convert = element("videoconvert"),
            audio = element("audioconvert");
  ASSERT_EQ(1, graph.AddFilter(source, L"source"));
  ASSERT_EQ(1, graph.AddFilter(convert, L"convert"));
  ASSERT_EQ(1, graph.AddFilter(audio, L"audio"));
  EXPECT_EQ(0, graph.AddFilter(element("identity"), L"source"));  // name taken
  EXPECT_TRUE(saw("CGraph::AddFilter( \"source\" × 2 ) ERROR!!"));

  // Nothing is inserted to make video meet an audio converter.
  EXPECT_EQ(0, graph.ConnectFilters(source, audio));
  // A failed link logs code 4 with both pad names.
  EXPECT_TRUE(saw("CGraph::ConnectPins( 4 × \"src\" × \"sink\" ) ERROR!!"));
  EXPECT_EQ(1, graph.DisconnectFilters(source, convert));  // nothing connected yet
  ASSERT_EQ(1, graph.ConnectFilters(source, convert));
  EXPECT_TRUE(saw("CGraph::ConnectPins( \"src\" × \"sink\" )"));
  EXPECT_EQ(0, graph.ConnectFilters(source, convert));  // both pins taken
  // Clears the log so the disconnect line checked next can only come from the next call.
  forget();
  EXPECT_EQ(1, graph.DisconnectFilters(source, convert));
  EXPECT_TRUE(saw("CGraph::DisconnectPins( \"src\" × \"sink\" )"));
  // Disconnecting frees both pins, so the same pair links again.
  EXPECT_EQ(1, graph.ConnectFilters(source, convert));
  // A null filter fails before any pin is looked at, with code 1.
  EXPECT_EQ(0, graph.ConnectFilters(nullptr, convert));
  EXPECT_TRUE(saw("CGraph::ConnectFilters( 1 × NULL ) ERROR!!"));
}

// Before CreateGraphBuilder, Run fails and GetState reports stopped, each with a code 1 line.
TEST_F(GraphRules, RunDropsTheClockStopAndReleaseAreRepeatable) {
  CGraph graph;
  EXPECT_EQ(0, graph.Run());
  EXPECT_TRUE(saw("CGraph::Run( 1 × NULL ) ERROR!!"));
  EXPECT_EQ(tarvix::media::kGraphStopped, graph.GetState());
  EXPECT_TRUE(saw("CGraph::GetState( 1 × NULL ) ERROR!!"));

  ASSERT_EQ(1, graph.CreateGraphBuilder());
  FilterRef source = element("videotestsrc"), sink = element("fakesink");
  // The test source runs as a live source, paced in real time.
  g_object_set(source->element(), "is-live", TRUE, nullptr);
  graph.AddFilter(source, L"source");
  graph.AddFilter(sink, L"sink");
  ASSERT_EQ(1, graph.ConnectFilters(source, sink));
  ASSERT_EQ(1, graph.Run());
  // The state query does not wait: the graph may still be on its way.
  EXPECT_TRUE(tarvix::test::waitFor([&] { return graph.GetState() == tarvix::media::kGraphRunning; }, 5));
  // After Run the graph has no clock.
  EXPECT_FALSE(graph.HasClock());
  EXPECT_EQ(1, graph.Stop());
  // After Stop the state reads stopped at once, without waiting.
  EXPECT_EQ(tarvix::media::kGraphStopped, graph.GetState());
  // Releasing is repeatable and succeeds each time; Stop after release fails because there is no
  // graph left.
  EXPECT_EQ(1, graph.ReleaseGraph());
  EXPECT_EQ(1, graph.ReleaseGraph());
  EXPECT_EQ(0, graph.Stop());
}

// ---- video graph formats ----

class VideoFormats : public GraphRules {
 protected:
  // Shared with the bind below, so the test reads the same object the graph configured.
  std::shared_ptr<ScriptedCapture> capture = std::make_shared<ScriptedCapture>();
  void SetUp() override {
    GraphRules::SetUp();
    capture->current.fourcc = 0x32595559;
    capture->current.width = 1920;
    capture->current.height = 1080;
    capture->current.bits = 16;
    // The bind captures its own shared copy and returns that one object on every bind, instead of
    // a new element.
    auto held = capture;
    devices->video = {entry(L"QX4100 USB", [held] { return held; })};
  }
};

TEST_F(VideoFormats, FrameRateIsCutToThreeDecimals) {
  struct Case {
    int64_t duration;
    double rate;
    const char* line;
  };
  // The expected rates equal 10,000,000 divided by the duration, cut after three decimals: 333667
  // gives 29.97002… and so 29.970, 166666 gives 60.0002… and so 60.000; a zero duration gives 0
  // rather than a division.
  const Case cases[] = {
      {333667, 29.970, "CAnalogDeviceVideoGraph::GetFormat( 32595559 × 1920 × 1080 × 16 × 29.970000 )"},
      {333333, 30.000, "CAnalogDeviceVideoGraph::GetFormat( 32595559 × 1920 × 1080 × 16 × 30.000000 )"},
      {166666, 60.000, "CAnalogDeviceVideoGraph::GetFormat( 32595559 × 1920 × 1080 × 16 × 60.000000 )"},
      {0, 0.0, "CAnalogDeviceVideoGraph::GetFormat( 32595559 × 1920 × 1080 × 16 × 0.000000 )"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    capture->current.frameDuration = c.duration;
    CAnalogDeviceVideoGraph graph;
    wchar_t name[256] = L"QX4100 USB";
    ASSERT_EQ(1, graph.Create(name, 0, PreviewWindow{}, nullptr, nullptr));
    double rate = -1;
    // Null out-pointers are allowed for the values a caller does not want.
    ASSERT_EQ(1, graph.GetFormat(nullptr, nullptr, nullptr, nullptr, &rate));
    EXPECT_DOUBLE_EQ(c.rate, rate);
    EXPECT_TRUE(saw(c.line));
    graph.Close(false);
  }
}

// Only the middle capability is extended, so it is the one written, with its own interlace flags.
TEST_F(VideoFormats, SetFormatWritesTheFirstExtendedCapability) {
  VideoFormat plain;
  plain.type = tarvix::media::FormatType::VideoInfo;
  plain.width = 640;
  VideoFormat extended;
  extended.width = 1280;
  extended.interlaceFlags = 0x05;
  VideoFormat later;
  later.width = 720;
  capture->capabilities = {plain, extended, later};
  // The written duration comes from the current format, not from the rate argument.
  capture->current.frameDuration = 333667;

  CAnalogDeviceVideoGraph graph;
  wchar_t name[256] = L"QX4100 USB";
  ASSERT_EQ(1, graph.Create(name, 0, PreviewWindow{}, nullptr, nullptr));
  capture->applied.clear();
  ASSERT_EQ(1, graph.SetFormat(0x32595559, 1920, 1080, 16, PreviewWindow{}, 29.97));
  ASSERT_EQ(1u, capture->applied.size());
  const VideoFormat& f = capture->applied.front();
  EXPECT_EQ(tarvix::media::FormatType::VideoInfo2, f.type);
  EXPECT_EQ(0x32595559u, f.fourcc);
  EXPECT_EQ(1920, f.width);
  EXPECT_EQ(1080, f.height);
  EXPECT_EQ(16, f.bits);
  // 1920 × 1080 × 16 / 8 = 4,147,200 bytes.
  EXPECT_EQ(1920u * 1080 * 16 / 8, f.sizeImage);
  EXPECT_EQ(333667, f.frameDuration);
  // 29.97 × 1920 × 1080 × 16 is about 994.3 million; the cast truncates toward zero.
  EXPECT_EQ(static_cast<uint32_t>(29.97 * 1920 * 1080 * 16), f.bitRate);
  EXPECT_EQ(0x05u, f.interlaceFlags);  // kept from the capability

  uint32_t flags = 0;
  int width = 0;
  // Reports the first extended capability, so width is 1280 rather than the plain 640.
  ASSERT_EQ(1, graph.GetCapabilityFormat(nullptr, &width, nullptr, nullptr, nullptr, &flags));
  EXPECT_EQ(1280, width);
  EXPECT_EQ(0x05u, flags);

  // With no extended capability left there is nothing to report, and the call returns 0.
  capture->capabilities = {plain};
  EXPECT_EQ(0, graph.GetCapabilityFormat(nullptr, nullptr, nullptr, nullptr, nullptr, &flags));
  graph.Close(false);
}

TEST_F(VideoFormats, UnknownNameFallsBackToTheDefaultDevice) {
  // Neither name equals the requested one; only "QX4100 USB Pro" starts with the default name.
  devices->video = {entry(L"Other Cam"), entry(L"QX4100 USB Pro")};
  CAnalogDeviceVideoGraph graph;
  wchar_t name[256] = L"Missing Device";
  // Built on the default-named device, but it has no format control: Create stops there.
  EXPECT_EQ(0, graph.Create(name, 0, PreviewWindow{}, nullptr, nullptr));
  // The caller's buffer is overwritten with the default device name.
  EXPECT_EQ(L"QX4100 USB", std::wstring(name));
  EXPECT_TRUE(saw("CGraph::FindFilter( \"QX4100 USB Pro\" )"));
  // This list binds plain videotestsrc elements, which offer no format control.
  EXPECT_TRUE(saw("CAnalogDeviceVideoGraph::GetFormat( NULL ) ERROR!!"));
  graph.Close(true);
}

// A compressed capture format without a decoder is not shown: the chain stays apart, the log
// names the format, and the graph says so for the status panel.
TEST_F(VideoFormats, CompressedFormatWithoutADecoderIsRefusedWithALine) {
  // An H.264 fourcc for which no decoder is available.
  capture->current.fourcc = tarvix::media::makeFourcc('H', '2', '6', '4');
  capture->current.bits = 24;
  tarvix::test::CountingSurface surface(320, 180);
  PreviewWindow owner;
  owner.surface = &surface;
  CAnalogDeviceVideoGraph graph;
  wchar_t name[256] = L"QX4100 USB";
  EXPECT_EQ(0, graph.Create(name, 0, owner, nullptr, nullptr));
  EXPECT_TRUE(saw("CAnalogDeviceVideoGraph::SetFormat( 34363248 ) ERROR!! no decoder for this capture format"));
  // The flag holds until Close, which clears it.
  EXPECT_TRUE(graph.CaptureFormatUnsupported());
  graph.Close(false);
  EXPECT_FALSE(graph.CaptureFormatUnsupported());
}

TEST_F(VideoFormats, CallbackWithoutWindowHasNoVideoWindow) {
  CAnalogDeviceVideoGraph graph;
  wchar_t name[256] = L"QX4100 USB";
  ASSERT_EQ(1, graph.Create(name, 0, PreviewWindow{}, [](double, uint8_t*, int32_t, int32_t, int32_t, void*) { return 1; }, nullptr));
  // With no surface or native window, only the capture and the grabber are linked.
  EXPECT_TRUE(saw("CGraph::ConnectPins( \"src\" × \"sink\" )"));  // capture -> grabber only
  EXPECT_EQ(0, graph.RefreshDisplayWindow());
  EXPECT_TRUE(saw("CAnalogDeviceVideoGraph::RefreshDisplayWindow( NULL x 2 ) ERROR!!"));
  // Returns nothing to check, so only the log line shows the failure.
  graph.SetVideoProcAmpProperty(0, 10);
  EXPECT_TRUE(saw("CAnalogDeviceVideoGraph::SetVideoProcAmpProperty( NULL ) ERROR!!"));
  graph.Close(true);
  graph.Close(true);  // closing twice is harmless
}

// ---- audio naming ----

TEST_F(GraphRules, AudioGraphNamingRules) {
  struct Case {
    const char* what;
    std::vector<DeviceEntry> ks, audio;
    const wchar_t* deviceName;
    int index;
    const char* bound;      // name in the FindFilter trace; nullptr: Create fails
    const wchar_t* nameAfter;
  };
  // The "(#07)" in the first name is not kept: the entry numbered 01 is bound and the name ends up
  // "QX4100 USB". For the known names the argument index 1 is ignored.
  const Case cases[] = {
      {"built name, number 01", {audioEntry(L"QX4100 USB, Analog WaveIn (#01)")}, {},
       L"QX4100 USB, Analog WaveIn (#07)", 0, "QX4100 USB, Analog WaveIn (#01)", L"QX4100 USB"},
      {"second device of a name",
       {audioEntry(L"QX4100 USB, Analog WaveIn (#01)"), audioEntry(L"QX4100 USB, Analog WaveIn (#02)")},
       {}, L"QX4100 USB", 1, "QX4100 USB, Analog WaveIn (#02)", L"QX4100 USB"},
      {"known name before the generic one",
       {audioEntry(L"USB Audio Device"), audioEntry(L"Ostrana Audio Capture")}, {}, L"Box", 0,
       "Ostrana Audio Capture", L"Box"},
      {"generic name last", {audioEntry(L"USB Audio Device")}, {}, L"Box", 0, "USB Audio Device", L"Box"},
      {"known names use the remembered index, not the argument",
       {audioEntry(L"Ostrana Audio Capture"), audioEntry(L"Ostrana Audio Capture")}, {}, L"Box", 1,
       "Ostrana Audio Capture", L"Box"},
      {"common analog rule", {},
       {audioEntry(L"Mic (Line 1)"), audioEntry(L"Capture Line 2 jack")},
       L"Common Analog Audio Capture (Line 2)", 0, "Capture Line 2 jack",
       L"Common Analog Audio Capture (Line 2)"},
      {"nothing found", {audioEntry(L"Speaker")}, {}, L"Box", 0, nullptr, L"Box"},
  };
  // Each case replaces both lists and clears the log, so a case's saw checks see only its own
  // lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    devices->ks = c.ks;
    devices->audio = c.audio;
    forget();
    CAnalogDeviceAudioGraph graph;
    wchar_t name[256];
    // Every case's name fits the 256-element buffer.
    wcscpy(name, c.deviceName);
    const int created = graph.Create(name, c.index, PreviewWindow{}, nullptr, nullptr);
    EXPECT_EQ(c.bound != nullptr, created == 1);
    EXPECT_EQ(c.nameAfter, std::wstring(name));
    if (c.bound) {
      EXPECT_TRUE(saw("CGraph::FindFilter( \"" + std::string(c.bound) + "\" )"));
      // Only the common analog rule sets the flag.
      EXPECT_EQ(std::string(c.what) == "common analog rule" ? 1 : 0, graph.CommonNameFlag());
    } else {
      // A failed search logs this fixed line, whatever deviceName held.
      EXPECT_TRUE(saw("FindFilter fail : USB Audio Device"));
    }
    graph.Close(false);
  }
}

TEST_F(GraphRules, AudioSetFormatOnAStoppedGraphReconnectsAndStaysStopped) {
  devices->ks = {audioEntry(L"QX4100 USB, Analog WaveIn (#01)")};
  tarvix::test::CountingSurface surface(16, 16);
  PreviewWindow owner;
  owner.surface = &surface;
  CAnalogDeviceAudioGraph graph;
  wchar_t name[256] = L"QX4100 USB";
  ASSERT_EQ(1, graph.Create(name, 0, owner, nullptr, nullptr));
  forget();
  // Reconnecting on a stopped graph logs the new format and then reads it back.
  ASSERT_EQ(1, graph.SetFormat(2, 16, 48000));
  EXPECT_TRUE(saw("CAnalogDeviceAudioGraph::SetFormat( 2 × 16 × 48000 )"));
  EXPECT_TRUE(saw("CAnalogDeviceAudioGraph::GetFormat( 2 × 16 × 48000 )"));
  // Reconnecting does not start the graph.
  EXPECT_EQ(tarvix::media::kGraphStopped, graph.GetState());
  graph.Close(false);
}

}  // namespace
