// The connection's media start on emulated devices: capture names, the colour profile of the
// branded models, the interlace query, and a preview that runs and stops.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "control/CaptureGraphs.h"
#include "control/MediaThread.h"
#include "control/TxuvcApi.h"
#include "emulator/EmulatedAudioSource.h"
#include "emulator/EmulatedMedia.h"
#include "emulator/EmulatedVideoSource.h"
#include "platform/media/MediaFormat.h"
#include "platform/media/MediaGraph.h"
#include "preview/CaptureGraphFactory.h"
#include "preview/PreviewMeters.h"
#include "support/EmulatorFixture.h"
#include "support/MediaFixtures.h"

namespace {

using tarvix::emu::DeviceIdentity;
using tarvix::test::CountingSurface;
using tarvix::test::waitFor;

constexpr char kProcAmpTrace[] = "--------------VideoProcAmp_Saturation------";
constexpr char kAudioCreateTrace[] = "=============DeviceAudioGraph.Create========";

class MediaStart : public tarvix::test::EmulatorTest {
 protected:
  std::unique_ptr<MyUVCControl> bindAs(uint16_t vid, uint16_t pid, const std::string& product) {
    DeviceIdentity identity = dev()->identity();
    identity.vendorId = vid;
    identity.productId = pid;
    identity.product = product;
    EXPECT_TRUE(emulator.setIdentity(1, identity));
    return bind(0, vid, pid);
  }
  int countLines(const std::string& part) {
    std::lock_guard lock(linesMutex);
    int n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
  std::string audioNameCreated() {
    std::lock_guard lock(linesMutex);
    for (const auto& l : lines) {
      const size_t at = l.find(kAudioCreateTrace);
      if (at == std::string::npos) continue;
      std::string rest = l.substr(at + sizeof kAudioCreateTrace - 1);
      return rest.substr(0, rest.find("======="));
    }
    return {};
  }
};

TEST_F(MediaStart, BrandedModelsGetTheColourProfile) {
  struct Case {
    const char* what;
    uint16_t vid, pid;
    bool probeFails;
    int settings;
  };
  const Case cases[] = {
      {"branded, probe fails", 0x1D6A, 0x632A, true, 8},
      {"branded, probe answers", 0x1D6A, 0x6332, false, 4},
      {"not branded, probe fails", 0x2E4C, 0x0151, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tarvix::emu::forgetEmulatedProcAmp();
    auto connection = bindAs(c.vid, c.pid, c.settings ? "Ostrana Video Capture" : "QX4100 USB");
    tarvix::emu::DeviceFaults faults;
    if (c.probeFails) faults.refusedReports = {0x09};
    emulator.setFaults(1, faults);
    lines.clear();
    captureLines();
    ASSERT_EQ(1, connection->StartGraphs(0));
    EXPECT_EQ(c.settings, countLines(kProcAmpTrace));
    EXPECT_EQ(c.settings != 0, connection->BrandedModel());
    if (c.settings) {
      // Whatever came first, the device ends on the neutral profile.
      const long expected[] = {0, 128, 0, 128};
      for (int property = 0; property < 4; ++property) {
        long value = -1;
        ASSERT_TRUE(tarvix::emu::emulatedProcAmpValue(1, property, value));
        EXPECT_EQ(expected[property], value) << "property " << property;
      }
      EXPECT_EQ(c.probeFails, countLines(kProcAmpTrace + std::string("00000010--")) == 1);
    }
    EXPECT_EQ(1, connection->StopGraphs());
    emulator.setFaults(1, {});
  }
}

TEST_F(MediaStart, AudioCaptureNameFollowsTheModelRules) {
  struct Case {
    const char* what;
    uint16_t vid, pid;
    const char* product;
    const char* audioName;
  };
  const Case cases[] = {
      {"plain product name", 0x2E4C, 0x0151, "QX4100 USB", "QX4100 USB"},
      {"branded video name", 0x1D6A, 0x6329, "Ostrana Video Capture", "Ostrana Audio Capture"},
      {"video capture name", 0x2E4C, 0x0151, "QX4100 USB, Video Capture", "QX4100 USB, Audio"},
      {"later vendor rule wins", 0x9FCD, 0x0C12, "QX4100 USB, Video Capture", "QX4100 USB, Audio Capture 4K"},
      {"Velmora 4K", 0xCB7B, 0x0A5B, "Velmora HDMI", "Velmora HDMI para USB 4K Audio Capture"},
      {"dock", 0x1D6A, 0x632F, "Ostrana Dock 500 Video Capture", "Ostrana Dock 500 Video Capture"},
      {"unknown video name falls back", 0x2E4C, 0x0151, "Nameless Box", "QX4100 USB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool fallBack = c.audioName == std::string("QX4100 USB") && c.product != c.audioName;
    auto connection = bindAs(c.vid, c.pid, fallBack ? "QX4100 USB" : c.product);
    // The HID product string names no capture device: the default name takes over. Names
    // decide only where the platform cannot tell which USB device a function is on.
    if (fallBack) {
      tarvix::link::HidInterface hid;
      hid.path = connection->Transport().PathAt(0);
      hid.productId = c.pid;
      hid.product = c.product;
      connection->BindHidInterface(c.vid, hid);
    }
    lines.clear();
    captureLines();
    connection->StartGraphs(0);
    EXPECT_EQ(c.audioName, audioNameCreated());
    connection->StopGraphs();
  }
}

TEST_F(MediaStart, InterlaceInfoFollowsTheCaptureFormat) {
  auto connection = bind();
  captureLines();
  uint32_t flags = 0xDEAD;
  EXPECT_EQ(0, connection->GetVideoInterlaceInfo(&flags));  // no graph yet
  EXPECT_EQ(0xDEADu, flags);

  for (bool interlaced : {false, true}) {
    SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
    tarvix::emu::SignalState signal;
    signal.interlaced = interlaced;
    signal.height = interlaced ? 540 : 1080;
    signal.frameRate = 60;
    emulator.setSignal(1, signal);
    ASSERT_EQ(1, connection->StartGraphs(0));
    ASSERT_EQ(1, connection->GetVideoInterlaceInfo(&flags));
    EXPECT_EQ(interlaced, flags != 0);
    EXPECT_EQ(1080, connection->VideoFormat().height);
    connection->StopGraphs();
  }
  // Without a preview window nothing is connected to the capture functions; they are not
  // started, so no stream ends in an error.
  EXPECT_EQ(0, countLines("media graph: "));
}

// The emulated card says whether its mode is interlaced where a real card's V4L2 source says
// it, in the caps (interlace-mode), for raw frames and for MJPEG; the stream configuration reads
// its modes from them, and a mode is not taken with the other scan.
TEST_F(MediaStart, TheEmulatedCardTellsInterlaceInItsCaps) {
  for (bool mjpeg : {false, true}) {
    for (bool interlaced : {false, true}) {
      SCOPED_TRACE(std::string(mjpeg ? "MJPEG " : "raw ") + (interlaced ? "interlaced" : "progressive"));
      tarvix::emu::SignalState signal;
      signal.interlaced = interlaced;
      signal.height = interlaced ? 540 : 1080;
      signal.frameRate = 50;
      auto source = tarvix::emu::EmulatedVideoSource::create(1, signal, mjpeg);
      ASSERT_TRUE(source);
      GstCaps* caps = nullptr;
      g_object_get(source->element(), "caps", &caps, nullptr);
      ASSERT_TRUE(caps);
      const GstStructure* s = gst_caps_get_structure(caps, 0);
      EXPECT_STREQ(interlaced ? "interleaved" : "progressive", gst_structure_get_string(s, "interlace-mode"));
      int height = 0;
      EXPECT_TRUE(gst_structure_get_int(s, "height", &height));
      EXPECT_EQ(1080, height);  // the frame: both fields
      gst_caps_unref(caps);

      const auto modes = source->videoCapabilities();
      EXPECT_EQ(interlaced, (modes.front().interlaceFlags & tarvix::media::kInterlaceIsInterlaced) != 0);
      // 1280 x 720 is offered progressive only.
      auto hd = std::find_if(modes.begin(), modes.end(), [](const auto& m) { return m.height == 720; });
      ASSERT_NE(modes.end(), hd);
      tarvix::media::VideoFormat wanted = *hd;
      EXPECT_EQ(0u, wanted.interlaceFlags);
      EXPECT_TRUE(source->setVideoFormat(wanted));
      wanted.interlaceFlags = tarvix::media::kInterlaceIsInterlaced;
      EXPECT_FALSE(source->setVideoFormat(wanted));
    }
  }
}

TEST_F(MediaStart, RunningPreviewCountsFramesAndMeasuresAudioUntilStopped) {
  auto connection = bind();
  CountingSurface surface(740, 408);
  PreviewMeters meters;
  MediaHooks hooks;
  hooks.previewOwnerWindow.surface = &surface;
  hooks.videoCallback = OnVideoFrame;
  hooks.videoCallbackContext = &meters;
  hooks.audioCallback = OnAudioSamples;
  hooks.audioCallbackContext = &meters;
  connection->SetMediaHooks(hooks);
  captureLines();

  ASSERT_EQ(1, connection->StartGraphs(0));
  EXPECT_EQ(0x32595559u, connection->VideoFormat().fourcc);
  EXPECT_EQ(1920, connection->VideoFormat().width);
  EXPECT_DOUBLE_EQ(60.0, connection->VideoFormat().frameRate);
  EXPECT_TRUE(waitFor([&] { return meters.frameCounter.load() > 20; }, 10));
  EXPECT_TRUE(waitFor([&] { return std::isfinite(meters.audioLevelRight.load()); }, 10));
  EXPECT_GT(meters.audioLevelLeft.load(), meters.audioLevelRight.load() + 6);
  EXPECT_EQ(1, connection->StopGraphs());
  EXPECT_TRUE(sawLine("CAnalogDeviceVideoGraph::Close()"));
  EXPECT_TRUE(sawLine("CAnalogDeviceAudioGraph::Close()"));
  const uint32_t stopped = meters.frameCounter.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(stopped, meters.frameCounter.load());
}

TEST_F(MediaStart, SecondDeviceOfAModelTakesTheSecondCaptureFunctions) {
  ASSERT_EQ(2, emulator.addDevice(DeviceIdentity{}));
  tarvix::emu::SignalState interlaced;
  interlaced.interlaced = true;
  interlaced.height = 540;
  emulator.setSignal(2, interlaced);
  auto connection = bind(1);
  captureLines();
  ASSERT_EQ(1, connection->StartGraphs(1));
  uint32_t flags = 0;
  ASSERT_EQ(1, connection->GetVideoInterlaceInfo(&flags));
  EXPECT_NE(0u, flags);  // only the second device shows an interlaced signal
  EXPECT_TRUE(sawLine("CGraph::FindFilter( \"QX4100 USB, Analog WaveIn (#02)\" )"));
  connection->StopGraphs();
}

TEST_F(MediaStart, RenamedDeviceIsFoundUnderItsNewName) {
  auto connection = bindAs(0x2E4C, 0x0151, "Studio Grabber 2");
  captureLines();
  ASSERT_EQ(1, connection->StartGraphs(0));
  EXPECT_TRUE(sawLine("CAnalogDeviceVideoGraph::Create( Studio Grabber 2 )"));
  EXPECT_TRUE(sawLine("CAnalogDeviceAudioGraph::Create( 0 )"));
  connection->StopGraphs();
}

// Listing the machine's media devices is slow on a real system; an open must not do it again
// for every name it tries. A device whose audio is only found by the last known name used to
// list the capture devices ten times.
TEST_F(MediaStart, EachMediaKindIsListedOncePerStart) {
  DeviceIdentity identity = dev()->identity();
  identity.product = "Unlisted Grabber";
  identity.audioCaptureName = "USB Audio Device";
  ASSERT_TRUE(emulator.setIdentity(1, identity));
  auto connection = bind();
  CountingSurface surface(320, 180);
  MediaHooks hooks;
  hooks.previewOwnerWindow.surface = &surface;
  connection->SetMediaHooks(hooks);
  const uint64_t before = tarvix::media::deviceProbes();
  ASSERT_EQ(1, connection->StartGraphs(0));
  EXPECT_EQ(2u, tarvix::media::deviceProbes() - before);  // one for video, one for audio
  connection->StopGraphs();
}

// A card opened through the API with a painted preview and both meters.
struct OpenCard {
  explicit OpenCard(const std::string& id) : surface(320, 180) {
    PreviewWindow owner;
    owner.surface = &surface;
    result = TXUVC_OPEN_DEVICE_EX(owner, id.c_str(), nullptr, &connection, OnVideoFrame, &meters,
                                  OnAudioSamples, &meters, nullptr, nullptr);
  }
  ~OpenCard() { TXUVC_CLOSE_DEVICE(connection); }
  bool streaming() {
    return waitFor([&] { return surface.frames.load() > 3 && std::isfinite(meters.audioLevelLeft.load()); },
                   10);
  }
  CountingSurface surface;
  PreviewMeters meters;
  MyUVCControl* connection = nullptr;
  int result = -1;
};

std::vector<std::string> discoverIds() {
  std::vector<std::string> ids;
  DeviceInfo* info = nullptr;
  while (TXUVC_ENUM_AVAILABLE_DEVICE_INFO(&info) == 0) ids.emplace_back(info->instanceId);
  return ids;
}

// Mean absolute value of a sine is 2/pi of its amplitude.
double toneLevel(int amplitude) { return 20.0 * std::log10(2.0 / M_PI * amplitude / 32768.0); }

// Two identical cards, plugged in the other way round than their ports count: the kernel
// numbers their video and audio nodes in plug order, their HID interfaces follow the ports.
// Each card's preview still shows that card's own picture (device 1 white first, device 2
// yellow) and measures its own tone (device 2's is 6 dB lower).
TEST_F(MediaStart, TwoIdenticalCardsEachShowTheirOwnPictureAndTone) {
  ASSERT_EQ(2, emulator.addDevice(DeviceIdentity{}));
  emulator.unplug(1);
  emulator.unplug(2);
  emulator.plug(2);
  emulator.plug(1);
  const std::vector<std::string> ids = discoverIds();
  ASSERT_EQ(2u, ids.size());
  OpenCard first(ids[0]), second(ids[1]);  // by port: device 1, then device 2
  ASSERT_EQ(TXUVC_OPEN_OK, first.result);
  ASSERT_EQ(TXUVC_OPEN_OK, second.result);
  ASSERT_TRUE(first.streaming());
  ASSERT_TRUE(second.streaming());

  auto channel = [](uint32_t bgrx, int shift) { return static_cast<int>((bgrx >> shift) & 0xFF); };
  const uint32_t white = first.surface.barPixel.load(), yellow = second.surface.barPixel.load();
  EXPECT_GT(channel(white, 0), 200) << std::hex << white;  // blue: white has it, yellow not
  EXPECT_GT(channel(white, 16), 200) << std::hex << white;
  EXPECT_LT(channel(yellow, 0), 80) << std::hex << yellow;
  EXPECT_GT(channel(yellow, 16), 200) << std::hex << yellow;

  using tarvix::emu::EmulatedAudioSource;
  EXPECT_NEAR(toneLevel(EmulatedAudioSource::leftAmplitude(1)), first.meters.audioLevelLeft.load(), 0.3);
  EXPECT_NEAR(toneLevel(EmulatedAudioSource::leftAmplitude(2)), second.meters.audioLevelLeft.load(), 0.3);
}

// The kernel keeps 31 bytes of a card's name; a 40-character product string is still found,
// with its video and its audio.
TEST_F(MediaStart, LongProductStringStillFindsItsVideoAndAudio) {
  DeviceIdentity identity = dev()->identity();
  identity.product = "Studio Capture HDMI 4K60 Pro Edition X20";
  ASSERT_EQ(40u, identity.product.size());
  ASSERT_TRUE(emulator.setIdentity(1, identity));
  captureLines();
  const std::vector<std::string> ids = discoverIds();
  ASSERT_EQ(1u, ids.size());
  OpenCard card(ids[0]);
  ASSERT_EQ(TXUVC_OPEN_OK, card.result);
  EXPECT_TRUE(card.streaming());
  EXPECT_TRUE(sawLine("CAnalogDeviceVideoGraph::Create( " + identity.product + " )"));
  EXPECT_TRUE(sawLine("CAnalogDeviceAudioGraph::Create( 0 )"));
}

// A USB 2 card delivers 1080p60 only as MJPEG: the decompressor's place decodes it, and the
// preview shows the card's picture at 60 frames a second.
TEST_F(MediaStart, MjpegCardPreviewsThroughTheDecoder) {
  DeviceIdentity identity = dev()->identity();
  identity.productId = 0x0153;
  ASSERT_TRUE(emulator.setIdentity(1, identity));
  captureLines();
  const std::vector<std::string> ids = discoverIds();
  ASSERT_EQ(1u, ids.size());
  OpenCard card(ids[0]);
  ASSERT_EQ(TXUVC_OPEN_OK, card.result);
  EXPECT_EQ(tarvix::media::kFourccMJPG, card.connection->VideoFormat().fourcc);
  EXPECT_EQ(1920, card.connection->VideoFormat().width);
  EXPECT_DOUBLE_EQ(60.0, card.connection->VideoFormat().frameRate);
  ASSERT_TRUE(card.streaming());
  EXPECT_FALSE(card.connection->CaptureFormatUnsupported());
  const uint32_t white = card.surface.barPixel.load();
  for (int shift : {0, 8, 16}) EXPECT_GT(static_cast<int>((white >> shift) & 0xFF), 200) << std::hex << white;
  EXPECT_EQ(320, card.surface.lastWidth.load());
  EXPECT_EQ(0, countLines("no decoder"));
}

// A closed connection leaves no pipeline behind, however its graphs were last used: each one
// kept alive holds its bus's sockets and, while it runs, its streaming threads.
TEST_F(MediaStart, ClosingAConnectionReleasesItsGraphs) {
  const struct Case {
    const char* what;
    std::function<void(MyUVCControl&)> use;
  } cases[] = {
      {"streaming", [](MyUVCControl&) {}},
      {"stopped", [](MyUVCControl& c) { c.StopGraphs(); }},
      {"set up again", [](MyUVCControl& c) { c.RestartGraphs(); }},
      {"stopped, then set up again", [](MyUVCControl& c) {
         c.StopGraphs();
         c.RestartGraphs();
       }},
      {"unplugged while streaming", [this](MyUVCControl&) { emulator.unplug(1); }},
  };
  const std::vector<std::string> ids = discoverIds();
  ASSERT_EQ(1u, ids.size());
  const int before = tarvix::media::MediaGraph::livePipelines();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      OpenCard card(ids[0]);
      ASSERT_EQ(TXUVC_OPEN_OK, card.result);
      ASSERT_TRUE(card.streaming());
      c.use(*card.connection);
    }
    // The framework may drop its last reference on one of its own threads a moment later.
    EXPECT_TRUE(waitFor([&] { return tarvix::media::MediaGraph::livePipelines() == before; }, 10))
        << tarvix::media::MediaGraph::livePipelines() << " pipelines, " << before << " before";
    emulator.plug(1);
  }
}

// With a media thread the open returns once the card's control is open, and a video open that
// hangs holds that thread only: meanwhile the connection says its graphs are busy, reports
// nothing of them and still talks to the card. Closed then, it does not wait, and its graphs
// go once the open has gone through; let through, the preview runs.
TEST_F(MediaStart, OnAMediaThreadNeitherOpenNorCloseWaitsForTheGraphs) {
  const std::vector<std::string> ids = discoverIds();
  ASSERT_EQ(1u, ids.size());
  const int pipelines = tarvix::media::MediaGraph::livePipelines();
  for (bool closeWhileHeld : {true, false}) {
    SCOPED_TRACE(closeWhileHeld ? "closed while held" : "let through");
    CountingSurface surface(320, 180);
    PreviewMeters meters;
    {
      MediaThread thread;  // goes first: the graphs' callbacks use the surface and the meters
      tarvix::emu::holdEmulatedVideoOpen(1);
      PreviewWindow owner;
      owner.surface = &surface;
      MyUVCControl* c = nullptr;
      ASSERT_EQ(TXUVC_OPEN_OK, TXUVC_OPEN_DEVICE_EX(owner, ids[0].c_str(), nullptr, &c, OnVideoFrame,
                                                    &meters, OnAudioSamples, &meters, nullptr,
                                                    nullptr, true, &thread));
      ASSERT_TRUE(waitFor([] { return tarvix::emu::waitingEmulatedVideoOpens(1) == 1; }, 10));
      EXPECT_TRUE(c->GraphsBusy());
      EXPECT_EQ(0, c->GraphsStarted());
      uint32_t flags = 0;
      EXPECT_EQ(0, c->GetVideoInterlaceInfo(&flags));
      EXPECT_EQ("", c->StreamError());
      VideoStatus status;
      EXPECT_EQ(1, c->GetVideoFormatPollingRead(&status));
      if (closeWhileHeld) {
        EXPECT_EQ(0, TXUVC_CLOSE_DEVICE(c));
        EXPECT_EQ(1, tarvix::emu::waitingEmulatedVideoOpens(1));
        tarvix::emu::releaseEmulatedVideoOpen(1);
      } else {
        tarvix::emu::releaseEmulatedVideoOpen(1);
        EXPECT_TRUE(waitFor([&] { return !c->GraphsBusy(); }, 10));
        EXPECT_EQ(1, c->GraphsStarted());
        EXPECT_EQ(1920, c->VideoFormat().width);
        EXPECT_TRUE(waitFor([&] { return surface.frames.load() > 3; }, 10));
        EXPECT_EQ(0, TXUVC_CLOSE_DEVICE(c));
      }
    }
    EXPECT_TRUE(waitFor([&] { return tarvix::media::MediaGraph::livePipelines() == pipelines; }, 10));
    const int frames = surface.frames.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(frames, surface.frames.load());  // nothing calls back once the thread has gone
  }
}

// A card that sends MJPEG shows the same colours as one that sends raw frames, and both show
// the colour bars they send: the JPEG frames are full range, as JFIF has them, and the raw
// frames say which colour matrix their values are in (BT.601, which a high-definition mode
// would otherwise be taken not to use).
TEST_F(MediaStart, MjpegAndRawCardsShowTheSameColours) {
  auto look = [&](uint16_t productId) {
    DeviceIdentity identity = dev()->identity();
    identity.productId = productId;
    EXPECT_TRUE(emulator.setIdentity(1, identity));
    const std::vector<std::string> ids = discoverIds();
    EXPECT_EQ(1u, ids.size());
    OpenCard card(ids.at(0));
    EXPECT_EQ(TXUVC_OPEN_OK, card.result);
    EXPECT_TRUE(card.streaming());
    std::array<uint32_t, 8> seen{};
    for (size_t k = 0; k < 8; ++k) seen[k] = card.surface.bars[k].load();
    return seen;
  };
  const auto raw = look(0x0151), jpeg = look(0x0153);
  // Device 1's bars, as BGRx: white, yellow, cyan, green, magenta, red, blue, black.
  const uint32_t sent[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
  for (size_t k = 0; k < 8; ++k) {
    for (int shift : {0, 8, 16}) {
      const auto channel = [shift](uint32_t bgrx) { return static_cast<int>((bgrx >> shift) & 0xFF); };
      SCOPED_TRACE(::testing::Message() << "bar " << k << ", bits from " << shift << std::hex
                                        << ": raw " << raw[k] << ", MJPEG " << jpeg[k]);
      EXPECT_NEAR(channel(sent[k]), channel(raw[k]), 6);
      EXPECT_NEAR(channel(raw[k]), channel(jpeg[k]), 4);
    }
  }
}

// A program that installs no graphs gets connections whose media start fails and harms nothing.
TEST_F(MediaStart, WithoutThePreviewsGraphsNothingStarts) {
  SetCaptureGraphFactories(nullptr, nullptr);
  auto connection = bind();
  tarvix::preview::InstallCaptureGraphs();
  EXPECT_EQ(0, connection->StartGraphs(0));
  EXPECT_EQ(1, connection->StopGraphs());
  EXPECT_FALSE(connection->CaptureFormatUnsupported());
}

TEST_F(MediaStart, UnidentifiedConnectionStartsNothing) {
  auto connection = std::make_unique<MyUVCControl>();  // never bound to a device
  captureLines();
  EXPECT_EQ(0, connection->StartGraphs(0));
  EXPECT_FALSE(sawLine("CAnalogDeviceVideoGraph::Create => QX4100 USB "));
}

}  // namespace
