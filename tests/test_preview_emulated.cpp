// The preview graphs running on an emulated device: frames counted at the device's rate,
// both audio channels measured, the picture reaching the renderer at the size of its shape that
// fits the window, and no callback after Close.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <set>
#include <thread>
#include <vector>

#include "emulator/EmulatedAudioSource.h"
#include "emulator/EmulatedVideoSource.h"
#include "platform/media/X11Window.h"
#include "preview/CAnalogDeviceAudioGraph.h"
#include "preview/CAnalogDeviceVideoGraph.h"
#include "preview/PreviewMeters.h"
#include "support/EmulatorFixture.h"
#include "support/MediaFixtures.h"

namespace {

using tarvix::test::CountingSurface;
using tarvix::test::waitFor;

constexpr uint32_t kFramesToCount = 120;

void runFor(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Mean absolute value of a sine is 2/pi of its amplitude.
double toneLevel(int amplitude) { return 20.0 * std::log10(2.0 / M_PI * amplitude / 32768.0); }

class EmulatedPreview : public tarvix::test::EmulatorTest {};

TEST_F(EmulatedPreview, VideoGraphCountsTheDeviceRateAndPaintsAtTheFittedSize) {
  CountingSurface surface(740, 408);
  PreviewMeters meters;
  CAnalogDeviceVideoGraph graph;
  wchar_t name[256] = L"QX4100 USB";
  PreviewWindow owner;
  owner.surface = &surface;
  captureLines();

  ASSERT_EQ(1, graph.Create(name, 0, owner, OnVideoFrame, &meters));
  // No native window: the default renderer is unavailable and the fall-back paints.
  EXPECT_TRUE(sawLine("CAnalogDeviceVideoGraph::Create( CoCreateInstance(CLSID_VideoRendererDefault/CLSID_NullRenderer) ) ERROR!!"));
  uint32_t fourcc = 0;
  int width = 0, height = 0, bits = 0;
  double rate = 0;
  ASSERT_EQ(1, graph.GetFormat(&fourcc, &width, &height, &bits, &rate));
  EXPECT_EQ(0x32595559u, fourcc);
  EXPECT_EQ(1920, width);
  EXPECT_EQ(1080, height);
  EXPECT_EQ(16, bits);
  EXPECT_DOUBLE_EQ(60.0, rate);

  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(1, graph.Run());
  EXPECT_FALSE(graph.HasClock());
  EXPECT_EQ(1, graph.RefreshDisplayWindow());
  // Two seconds' worth of frames arrive (a slow machine only takes longer), and never
  // faster than the device's 60 a second.
  ASSERT_TRUE(waitFor([&] { return meters.frameCounter.load() >= kFramesToCount; }, 60));
  graph.Close(true);
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const uint32_t counted = meters.frameCounter.load();
  EXPECT_LE(counted, 1.1 * 60 * elapsed + 5);
  EXPECT_NE(0, meters.firstFrameTimeMs.load());
  EXPECT_GT(surface.frames.load(), 0);
  // 16:9 in 740 x 408: the full height, and the width that keeps the shape.
  EXPECT_EQ(725, surface.lastWidth.load());
  EXPECT_EQ(408, surface.lastHeight.load());

  // Nothing arrives once Close has returned.
  const int painted = surface.frames.load();
  runFor(0.2);
  EXPECT_EQ(counted, meters.frameCounter.load());
  EXPECT_EQ(painted, surface.frames.load());
}

TEST_F(EmulatedPreview, RefittingTheWindowRescalesTheRunningPreview) {
  CountingSurface surface(740, 408);
  CAnalogDeviceVideoGraph graph;
  wchar_t name[256] = L"QX4100 USB";
  PreviewWindow owner;
  owner.surface = &surface;
  ASSERT_EQ(1, graph.Create(name, 0, owner, nullptr, nullptr));
  ASSERT_EQ(1, graph.Run());
  ASSERT_TRUE(waitFor([&] { return surface.frames.load() > 0; }, 5));
  surface.resize(320, 180);
  ASSERT_EQ(1, graph.RefreshDisplayWindow());
  EXPECT_TRUE(waitFor([&] { return surface.lastWidth.load() == 320 && surface.lastHeight.load() == 180; }, 5));
  graph.Close(true);
}

TEST_F(EmulatedPreview, AudioGraphMeasuresTwoDifferentChannelLevels) {
  CountingSurface surface(740, 408);
  PreviewMeters meters;
  CAnalogDeviceAudioGraph graph;
  wchar_t name[256] = L"QX4100 USB";
  PreviewWindow owner;
  owner.surface = &surface;

  ASSERT_EQ(1, graph.Create(name, 0, owner, OnAudioSamples, &meters));
  int channels = 0, bits = 0, rate = 0;
  ASSERT_EQ(1, graph.GetFormat(&channels, &bits, &rate));
  EXPECT_EQ(2, channels);
  EXPECT_EQ(16, bits);
  EXPECT_EQ(48000, rate);
  ASSERT_EQ(1, graph.SetFormat(channels, bits, rate));
  ASSERT_EQ(1, graph.Run());
  ASSERT_TRUE(waitFor([&] { return std::isfinite(meters.audioLevelLeft.load()); }, 5));
  graph.Close(true);

  const double left = meters.audioLevelLeft.load();
  const double right = meters.audioLevelRight.load();
  EXPECT_NEAR(toneLevel(tarvix::emu::EmulatedAudioSource::kLeftAmplitude), left, 0.2);
  EXPECT_NEAR(toneLevel(tarvix::emu::EmulatedAudioSource::kRightAmplitude), right, 0.2);
}

TEST_F(EmulatedPreview, CloseWhileStreamingStopsEveryCallbackFirst) {
  // Open and close repeatedly while frames and buffers flow: under ThreadSanitizer any
  // callback that outlives Close, or touches the graph unsynchronised, is reported.
  PreviewMeters meters;
  for (int round = 0; round < 3; ++round) {
    CAnalogDeviceVideoGraph video;
    CAnalogDeviceAudioGraph audio;
    wchar_t videoName[256] = L"QX4100 USB";
    wchar_t audioName[256] = L"QX4100 USB";
    CountingSurface surface(160, 90);
    PreviewWindow owner;
    owner.surface = &surface;
    ASSERT_EQ(1, video.Create(videoName, 0, owner, OnVideoFrame, &meters));
    ASSERT_EQ(1, audio.Create(audioName, 0, owner, OnAudioSamples, &meters));
    ASSERT_EQ(1, audio.Run());
    ASSERT_EQ(1, video.Run());
    const uint32_t before = meters.frameCounter.load();
    ASSERT_TRUE(waitFor([&] { return meters.frameCounter.load() > before + 3; }, 5));
    audio.Close(false);
    video.Close(false);
    const uint32_t after = meters.frameCounter.load();
    runFor(0.05);
    EXPECT_EQ(after, meters.frameCounter.load());
  }
}

TEST_F(EmulatedPreview, NativeWindowShowsTheVideoUnderAVirtualXServer) {
  tarvix::test::VirtualDisplay display;
  if (!display.started()) GTEST_SKIP() << "Xvfb could not be started";
  auto window = tarvix::media::X11Window::open(740, 408, "preview");
  ASSERT_NE(nullptr, window);
  PreviewMeters meters;
  CAnalogDeviceVideoGraph graph;
  wchar_t name[256] = L"QX4100 USB";
  PreviewWindow owner;
  owner.xid = window->xid();
  captureLines();

  ASSERT_EQ(1, graph.Create(name, 0, owner, OnVideoFrame, &meters));
  // The native renderer was taken, not the fall-back.
  EXPECT_FALSE(sawLine("CAnalogDeviceVideoGraph::Create( CoCreateInstance(CLSID_VideoRendererDefault/CLSID_NullRenderer) ) ERROR!!"));
  ASSERT_EQ(1, graph.Run());
  ASSERT_EQ(1, graph.RefreshDisplayWindow());
  EXPECT_TRUE(waitFor([&] { return meters.frameCounter.load() > 30; }, 10));
  // The colour bars fill the window's width, and the stripe over them moves.
  const std::vector<unsigned long> first = tarvix::test::windowRow(window->xid(), 200);
  EXPECT_GE(std::set<unsigned long>(first.begin(), first.end()).size(), 8u);
  EXPECT_TRUE(waitFor([&] { return tarvix::test::windowRow(window->xid(), 200) != first; }, 5));
  window->resize(400, 300);
  EXPECT_EQ(1, graph.RefreshDisplayWindow());
  const uint32_t before = meters.frameCounter.load();
  EXPECT_TRUE(waitFor([&] { return meters.frameCounter.load() > before + 30; }, 10));
  graph.Close(true);
  // No streaming error of any element.
  for (const auto& l : lines) EXPECT_EQ(std::string::npos, l.find("media graph: ")) << l;
}

// The picture keeps the source's shape: scaled to the largest size that fits the preview
// (frame height for an interlaced source) and centred, with black bars beside it or above
// and below. The second card is used: its bars neither start nor end with black.
struct ShapeCase {
  const char* what;
  tarvix::emu::SignalState signal;
  int left, top, width, height;  // where the picture lies in a 740 x 459 preview
};

tarvix::emu::SignalState signalOf(int width, int height, int rate, bool interlaced) {
  tarvix::emu::SignalState s;
  s.width = static_cast<uint16_t>(width);
  s.height = static_cast<uint16_t>(height);
  s.frameRate = static_cast<uint8_t>(rate);
  s.interlaced = interlaced;
  return s;
}

const ShapeCase kShapes[] = {
    {"4:3", signalOf(1024, 768, 60, false), 64, 0, 612, 459},
    {"16:9", signalOf(1920, 1080, 60, false), 0, 21, 740, 416},
    {"interlaced 16:9 (1920 x 540 fields)", signalOf(1920, 540, 50, true), 0, 21, 740, 416},
};

bool black(uint32_t rgb) { return (rgb & 0xF0F0F0) == 0; }

// The first and one past the last index whose pixel is not black; {0, 0} when all are.
std::pair<int, int> extent(const std::vector<uint32_t>& line) {
  int first = -1, last = -1;
  for (int i = 0; i < static_cast<int>(line.size()); ++i) {
    if (black(line[i])) continue;
    if (first < 0) first = i;
    last = i;
  }
  return first < 0 ? std::pair{0, 0} : std::pair{first, last + 1};
}

// A column of the picture's first bar, half-way across it: never under the moving stripe.
constexpr int kBarColumnIn740 = 740 * 3 / 32;

TEST_F(EmulatedPreview, ThePictureKeepsItsShapeInTheNativeWindow) {
  tarvix::test::VirtualDisplay display;
  if (!display.started()) GTEST_SKIP() << "Xvfb could not be started";
  auto window = tarvix::media::X11Window::open(740, 459, "preview");
  ASSERT_NE(nullptr, window);
  ASSERT_EQ(2, emulator.addDevice(tarvix::emu::DeviceIdentity{}));
  for (const ShapeCase& c : kShapes) {
    SCOPED_TRACE(c.what);
    emulator.setSignal(2, c.signal);
    PreviewMeters meters;
    CAnalogDeviceVideoGraph graph;
    wchar_t name[256] = L"QX4100 USB";
    PreviewWindow owner;
    owner.xid = window->xid();
    ASSERT_EQ(1, graph.Create(name, 1, owner, OnVideoFrame, &meters));
    ASSERT_EQ(1, graph.Run());
    ASSERT_EQ(1, graph.RefreshDisplayWindow());
    ASSERT_TRUE(waitFor([&] { return meters.frameCounter.load() > 10; }, 10));
    auto row = [&](int y) {
      std::vector<uint32_t> out;
      for (unsigned long p : tarvix::test::windowRow(window->xid(), y)) out.push_back(static_cast<uint32_t>(p));
      return out;
    };
    std::vector<uint32_t> column;
    for (int y = 0; y < 459; ++y) column.push_back(row(y)[c.left + c.width * 3 / 32]);
    const std::vector<uint32_t> middle = row(459 / 2);
    graph.Close(true);
    EXPECT_EQ((std::pair{c.left, c.left + c.width}), extent(middle));
    EXPECT_EQ((std::pair{c.top, c.top + c.height}), extent(column));
  }
}

// While the native sink draws (and re-creates its images after each resize on its streaming
// thread), the UI thread asks for window sizes, also of a window that has gone: every answer
// comes over one connection, and a gone window is only a failed query.
TEST_F(EmulatedPreview, SizeQueriesShareOneConnectionBesideARunningSink) {
  tarvix::test::VirtualDisplay display;
  if (!display.started()) GTEST_SKIP() << "Xvfb could not be started";
  EXPECT_TRUE(tarvix::media::initXlibThreads());

  auto window = tarvix::media::X11Window::open(640, 360, "preview");
  ASSERT_NE(nullptr, window);
  auto gone = tarvix::media::X11Window::open(100, 100, "gone");
  ASSERT_NE(nullptr, gone);
  const unsigned long goneXid = gone->xid();
  gone.reset();

  PreviewMeters meters;
  CAnalogDeviceVideoGraph graph;
  wchar_t name[256] = L"QX4100 USB";
  PreviewWindow owner;
  owner.xid = window->xid();
  ASSERT_EQ(1, graph.Create(name, 0, owner, OnVideoFrame, &meters));
  ASSERT_EQ(1, graph.Run());
  const int connections = tarvix::media::x11SizeQueryConnections();
  for (int i = 0; i < 40; ++i) {
    window->resize(320 + 8 * i, 180 + 4 * i);
    EXPECT_EQ(1, graph.RefreshDisplayWindow());
    int w = 0, h = 0;
    EXPECT_FALSE(tarvix::media::x11ClientSize(goneXid, w, h));
    ASSERT_TRUE(tarvix::media::x11ClientSize(window->xid(), w, h));
    EXPECT_EQ(320 + 8 * i, w);
  }
  const uint32_t before = meters.frameCounter.load();
  EXPECT_TRUE(waitFor([&] { return meters.frameCounter.load() > before + 10; }, 10));
  graph.Close(true);
  EXPECT_LE(tarvix::media::x11SizeQueryConnections() - connections, 1);
}

}  // namespace

// What the owner window says about being seen, switched by the test.
class SwitchedVisibility : public PreviewVisibility {
 public:
  bool previewVisible() const override { return seen.load(); }
  std::atomic<bool> seen{true};
};

// While nobody sees the preview the frames are still counted, but none reaches the renderer;
// the picture is back with the frames that follow. Raw and MJPEG cards alike.
TEST_F(EmulatedPreview, AHiddenPreviewCountsFramesButDrawsNone) {
  for (const bool mjpeg : {false, true}) {
    SCOPED_TRACE(mjpeg ? "MJPEG card" : "raw card");
    tarvix::emu::DeviceIdentity identity = dev()->identity();
    identity.productId = mjpeg ? tarvix::emu::EmulatedVideoSource::kMjpegProductId : 0x0151;
    ASSERT_TRUE(emulator.setIdentity(1, identity));
    CountingSurface surface(740, 408);
    SwitchedVisibility visibility;
    PreviewMeters meters;
    CAnalogDeviceVideoGraph graph;
    wchar_t name[256] = L"QX4100 USB";
    PreviewWindow owner;
    owner.surface = &surface;
    owner.visibility = &visibility;
    ASSERT_EQ(1, graph.Create(name, 0, owner, OnVideoFrame, &meters));
    ASSERT_EQ(1, graph.Run());
    ASSERT_TRUE(waitFor([&] { return surface.frames.load() > 5; }, 60));

    visibility.seen = false;
    runFor(0.1);  // a frame already past the gate may still arrive
    const int painted = surface.frames.load();
    const uint32_t counted = meters.frameCounter.load();
    ASSERT_TRUE(waitFor([&] { return meters.frameCounter.load() > counted + 30; }, 60));
    EXPECT_EQ(painted, surface.frames.load());

    visibility.seen = true;
    EXPECT_TRUE(waitFor([&] { return surface.frames.load() > painted; }, 60));
    EXPECT_EQ(725, surface.lastWidth.load());
    graph.Close(false);
  }
}

// The USB 3 model for 4K sources previews 3840x2160p30 in both of its formats, fitted to the
// window and in the colours it sends (device 1's bars as BGRx: white, yellow, cyan, green,
// magenta, red, blue, black).
TEST_F(EmulatedPreview, TheFourKCardPreviewsNv12AndYuy2) {
  tarvix::emu::DeviceIdentity identity = dev()->identity();
  identity.productId = tarvix::emu::EmulatedVideoSource::kUhdProductId;
  ASSERT_TRUE(emulator.setIdentity(1, identity));
  tarvix::emu::SignalState signal;
  signal.width = 3840;
  signal.height = 2160;
  signal.frameRate = 30;
  ASSERT_TRUE(emulator.setSignal(1, signal));

  CountingSurface surface(740, 408);
  PreviewMeters meters;
  CAnalogDeviceVideoGraph graph;
  wchar_t name[256] = L"QX4100 USB";
  PreviewWindow owner;
  owner.surface = &surface;
  ASSERT_EQ(1, graph.Create(name, 0, owner, OnVideoFrame, &meters));
  uint32_t fourcc = 0;
  int width = 0, height = 0;
  double rate = 0;
  ASSERT_EQ(1, graph.GetFormat(&fourcc, &width, &height, nullptr, &rate));
  EXPECT_EQ(tarvix::media::kFourccNV12, fourcc);
  EXPECT_EQ(3840, width);
  EXPECT_EQ(2160, height);
  EXPECT_DOUBLE_EQ(30.0, rate);

  const uint32_t sent[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  const struct {
    uint32_t fourcc;
    int bits;
  } formats[] = {{tarvix::media::kFourccNV12, 12}, {tarvix::media::kFourccYUY2, 16}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.fourcc);
    ASSERT_EQ(1, graph.SetFormat(f.fourcc, 3840, 2160, f.bits, owner, 30.0));
    const int before = surface.frames.load();
    ASSERT_EQ(1, graph.Run());
    ASSERT_TRUE(waitFor([&] { return surface.frames.load() > before + 10; }, 60));
    ASSERT_EQ(1, graph.Stop());
    EXPECT_EQ(725, surface.lastWidth.load());
    EXPECT_EQ(408, surface.lastHeight.load());
    for (size_t k = 0; k < 8; ++k) {
      for (int shift : {0, 8, 16}) {
        SCOPED_TRACE(::testing::Message() << "bar " << k << std::hex << ": " << surface.bars[k].load());
        EXPECT_NEAR(static_cast<int>((sent[k] >> shift) & 0xFF),
                    static_cast<int>((surface.bars[k].load() >> shift) & 0xFF), 6);
      }
    }
  }
  graph.Close(false);
}
