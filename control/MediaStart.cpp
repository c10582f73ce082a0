// The connection's media: names the capture functions after the device, applies the colour
// profile of the branded models, and creates, formats, runs and stops the two graphs, on the
// connection's media thread when it has one.

#include <atomic>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <thread>

#include "common/log.h"
#include "common/text.h"
#include "control/MediaThread.h"
#include "control/MyUVCControl.h"
#include "link/HidReports.h"

namespace {

constexpr size_t kNameChars = 260;
constexpr uint8_t kProbeRegister = 0x02;
constexpr int kProbeBytes = 4;
constexpr auto kProcAmpPause = std::chrono::milliseconds(100);

constexpr int32_t kBrandedVendor = 0x1D6A;
constexpr int32_t kBrandedProducts[] = {0x632A, 0x6329, 0x0230, 0x6332};
constexpr int32_t kDockProduct = 0x632F;

constexpr wchar_t kBrandedVideoName[] = L"Ostrana Video Capture";
constexpr wchar_t kBrandedAudioName[] = L"Ostrana Audio Capture";
constexpr wchar_t kDockName[] = L"Ostrana Dock 500 Video Capture";

// The audio capture name follows from the video name; a later rule overrides an earlier one.
void deriveAudioName(wchar_t* name, int32_t vendorId, int32_t productId) {
  if (std::wcscmp(name, kBrandedVideoName) == 0) tarvix::copyWide(name, kNameChars, kBrandedAudioName);
  if (std::wcscmp(name, L"QX4100 USB, Video Capture") == 0)
    tarvix::copyWide(name, kNameChars, L"QX4100 USB, Audio");
  if (vendorId == 0x9FCD && productId == 0x0C12)
    tarvix::copyWide(name, kNameChars, L"QX4100 USB, Audio Capture 4K");
  if (vendorId == 0xCB7B && (productId == 0x0A5B || productId == 0xEA5B))
    tarvix::copyWide(name, kNameChars, L"Velmora HDMI para USB 4K Audio Capture");
  if (vendorId == kBrandedVendor && productId == kDockProduct) tarvix::copyWide(name, kNameChars, kDockName);
}

}  // namespace

bool MyUVCControl::IsBrandedModel(int32_t vendorId, int32_t productId) {
  if (vendorId != kBrandedVendor) return false;
  for (int32_t p : kBrandedProducts)
    if (p == productId) return true;
  return false;
}

// What a start needs of the connection, copied: the job may run after the connection is gone.
struct MyUVCControl::GraphStart {
  int ordinal = 0;
  int32_t vendorId = -1, productId = -1;
  bool branded = false;
  bool probeSucceeded = false;
  std::string hidProductName, usbPort;
  MediaHooks hooks;
};

struct MyUVCControl::Media {
  struct Results {
    int started = 0;
    CaptureFormat videoFormat;
    int audioKnown = 0;
    int channels = 0, bitsPerSample = 0, samplesPerSecond = 0;
    int interlaceKnown = 0;
    uint32_t interlaceFlags = 0;
    bool formatUnsupported = false;
  };

  // Touched only by the work of the graphs (one thread at a time); StreamError from any.
  std::unique_ptr<VideoCaptureGraph> video = CreateVideoCaptureGraph();
  std::unique_ptr<AudioCaptureGraph> audio = CreateAudioCaptureGraph();
  // Both graphs' meeting point, for the connection's whole life; any thread.
  const std::shared_ptr<tarvix::media::AvSync> sync = std::make_shared<tarvix::media::AvSync>();
  std::atomic<int> pending{0};        // jobs asked for and not finished
  std::atomic<bool> released{false};  // jobs still queued are skipped
  // Never held across graph work: a reader never waits on a graph.
  mutable std::mutex lock;
  Results results;

  Results read() const {
    std::lock_guard guard(lock);
    return results;
  }
  void publish(const Results& r) {
    std::lock_guard guard(lock);
    results = r;
  }

  Results setUp(const GraphStart& s);
  void stop(bool writeLog);
  void applyColourProfile(bool branded, bool probeSucceeded);
};

std::shared_ptr<MyUVCControl::Media> MyUVCControl::makeMedia() { return std::make_shared<Media>(); }

MyUVCControl::Media::Results MyUVCControl::Media::setUp(const GraphStart& s) {
  Results r;
  r.videoFormat = read().videoFormat;
  if (s.vendorId < 0 || s.productId < 0) return r;

  wchar_t videoName[kNameChars] = {};
  if (s.branded)
    tarvix::copyWide(videoName, kNameChars, kBrandedVideoName);
  else
    tarvix::copyWide(videoName, kNameChars, tarvix::fromUtf8(s.hidProductName));
  if (s.vendorId == kBrandedVendor && s.productId == kDockProduct)
    tarvix::copyWide(videoName, kNameChars, kDockName);

  // The card's own video and audio are those of the USB device its HID interface is on.
  video->SetUsbPort(s.usbPort);
  audio->SetUsbPort(s.usbPort);
  video->SetAvSync(sync);
  audio->SetAvSync(sync);
  if (!video->Create(videoName, s.ordinal, s.hooks.previewOwnerWindow, s.hooks.videoCallback,
                     s.hooks.videoCallbackContext)) {
    video->Close(true);
    return r;
  }
  applyColourProfile(s.branded, s.probeSucceeded);

  // What the UI thread would otherwise ask the graph, asked once here.
  auto withGraphState = [this](Results done) {
    uint32_t fourcc = 0;
    int width = 0, height = 0, bits = 0;
    double rate = 0;
    done.interlaceKnown =
        video->GetCapabilityFormat(&fourcc, &width, &height, &bits, &rate, &done.interlaceFlags);
    done.formatUnsupported = video->CaptureFormatUnsupported();
    return done;
  };
  CaptureFormat& f = r.videoFormat;
  if (!video->GetFormat(&f.fourcc, &f.width, &f.height, &f.bitsPerPixel, &f.frameRate))
    return withGraphState(r);
  // Setting the same format again is what connects the preview chain.
  if (!video->SetFormat(f.fourcc, f.width, f.height, f.bitsPerPixel, s.hooks.previewOwnerWindow,
                        f.frameRate))
    return withGraphState(r);

  // From the name the video graph finally searched (it may have fallen back to its default).
  wchar_t audioName[kNameChars] = {};
  tarvix::copyWide(audioName, kNameChars, videoName);
  deriveAudioName(audioName, s.vendorId, s.productId);
  trace_message("=============DeviceAudioGraph.Create========%s=======", tarvix::toUtf8(audioName).c_str());
  audio->Create(audioName, s.ordinal, s.hooks.previewOwnerWindow, s.hooks.audioCallback,
                s.hooks.audioCallbackContext);

  r.channels = 2, r.bitsPerSample = 16, r.samplesPerSecond = 48000;
  r.audioKnown = audio->GetFormat(&r.channels, &r.bitsPerSample, &r.samplesPerSecond);
  if (r.audioKnown) audio->SetFormat(r.channels, r.bitsPerSample, r.samplesPerSecond);

  trace_message("=============RUN===============");
  audio->Run();
  video->Run();
  video->RefreshDisplayWindow();
  r.started = 1;
  return withGraphState(r);
}

void MyUVCControl::Media::applyColourProfile(bool branded, bool probeSucceeded) {
  auto set = [this](int property, long value) {
    video->SetVideoProcAmpProperty(property, value);
    std::this_thread::sleep_for(kProcAmpPause);
  };
  // Branded models that do not answer the probe get their factory profile first.
  if (!probeSucceeded && branded) {
    set(0, 10);
    set(1, 51);
    set(2, 27);
    set(3, 7);
  }
  if (branded) {
    set(0, 0);
    set(1, 128);
    set(2, 0);
    set(3, 128);
  }
}

void MyUVCControl::Media::stop(bool writeLog) {
  // The format stays what the last start set; nothing else outlives the graphs.
  Results r;
  r.videoFormat = read().videoFormat;
  publish(r);
  video->Stop();
  audio->Stop();
  video->Close(writeLog);
  audio->Close(writeLog);
}

MyUVCControl::GraphStart MyUVCControl::graphStart(int ordinal) {
  GraphStart s;
  if (vendorId < 0 || productId < 0) return s;  // the start refuses it
  s.ordinal = graphOrdinal_ = ordinal;
  s.vendorId = vendorId;
  s.productId = productId;
  if (IsBrandedModel(vendorId, productId)) brandedModel = 1;
  s.branded = brandedModel != 0;
  s.hidProductName = hidProductName;
  s.usbPort = usbPort;
  s.hooks = hooks_;
  // The probe is read here, on the thread that does the connection's HID traffic, so that the
  // media thread never touches the device's HID interface. Every model is asked, as the card
  // has always been at a graph start; only the branded models' profile depends on the answer.
  uint8_t probe[kProbeBytes] = {};
  s.probeSucceeded =
      ReadI2cData(probe, tarvix::link::kControllerI2cAddress, kProbeRegister, kProbeBytes) == 1;
  return s;
}

void MyUVCControl::mediaJob(std::function<void(Media&)> job, bool wait) {
  if (!media_) return;
  if (!mediaThread_) return job(*media_);
  media_->pending.fetch_add(1);
  auto run = [media = media_, job = std::move(job)] {
    if (!media->released.load()) job(*media);
    media->pending.fetch_sub(1);
  };
  if (wait)
    mediaThread_->run(std::move(run));
  else
    mediaThread_->post(std::move(run));
}

void MyUVCControl::startGraphs(int ordinal, bool wait) {
  mediaJob([s = graphStart(ordinal)](Media& m) { m.publish(m.setUp(s)); }, wait);
}

int MyUVCControl::StartGraphs(int ordinal) {
  startGraphs(ordinal, true);
  return GraphsStarted();
}

int MyUVCControl::StopGraphs() {
  mediaJob([](Media& m) { m.stop(true); }, true);
  return 1;
}

int MyUVCControl::RestartGraphs() {
  mediaJob([s = graphStart(graphOrdinal_)](Media& m) {
    m.stop(true);
    m.publish(m.setUp(s));
  }, true);
  return GraphsStarted();
}

void MyUVCControl::RequestRestartGraphs() {
  mediaJob([s = graphStart(graphOrdinal_)](Media& m) {
    m.stop(true);
    m.publish(m.setUp(s));
  }, false);
}

void MyUVCControl::RequestStopGraphs() {
  mediaJob([](Media& m) { m.stop(true); }, false);
}

bool MyUVCControl::GraphsBusy() const { return media_ && media_->pending.load() > 0; }

void MyUVCControl::ReleaseGraphs() { releaseGraphs(true); }

void MyUVCControl::releaseGraphs(bool writeLog) {
  if (!media_) return;
  std::shared_ptr<Media> media = std::move(media_);
  if (!mediaThread_) return media->stop(writeLog);
  // Work still queued for these graphs would only build what is about to go.
  media->released.store(true);
  // The graphs are destroyed there too, with the job's last reference to them.
  mediaThread_->post([media = std::move(media), writeLog]() mutable {
    media->stop(writeLog);
    media.reset();
  });
}

int MyUVCControl::GraphsStarted() const { return media_ ? media_->read().started : 0; }

CaptureFormat MyUVCControl::VideoFormat() const {
  return media_ ? media_->read().videoFormat : CaptureFormat{};
}

bool MyUVCControl::CaptureFormatUnsupported() const {
  return media_ && media_->read().formatUnsupported;
}

std::string MyUVCControl::StreamError() const {
  if (!media_) return {};
  if (std::string e = media_->video->StreamError(); !e.empty()) return "video: " + e;
  if (std::string e = media_->audio->StreamError(); !e.empty()) return "audio: " + e;
  return {};
}

tarvix::media::AvSyncReport MyUVCControl::PictureAndSound() const {
  if (!media_) return {};
  const double now =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  return media_->sync->report(now);
}

int MyUVCControl::GetVideoInterlaceInfo(uint32_t* interlaceFlags) {
  if (!media_) return 0;
  const Media::Results r = media_->read();
  if (!r.interlaceKnown) return 0;
  if (interlaceFlags) *interlaceFlags = r.interlaceFlags;
  return 1;
}

int MyUVCControl::GetAudioFormat(int* channels, int* bitsPerSample, int* samplesPerSecond) {
  if (!media_) return 0;
  const Media::Results r = media_->read();
  if (!r.audioKnown) return 0;
  if (channels) *channels = r.channels;
  if (bitsPerSample) *bitsPerSample = r.bitsPerSample;
  if (samplesPerSecond) *samplesPerSecond = r.samplesPerSecond;
  return 1;
}
