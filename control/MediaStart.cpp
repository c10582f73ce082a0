// The connection's media: names the capture functions after the device, applies the colour
// profile of the branded models, and creates, formats, runs and stops the two graphs.

#include <chrono>
#include <cstring>
#include <cwchar>
#include <thread>

#include "common/log.h"
#include "common/text.h"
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

int MyUVCControl::StartGraphs(int ordinal) {
  graphsStarted_ = SetUpGraphs(ordinal);
  return graphsStarted_;
}

int MyUVCControl::SetUpGraphs(int ordinal) {
  if (vendorId < 0 || productId < 0) return 0;
  graphOrdinal_ = ordinal;
  if (IsBrandedModel(vendorId, productId)) brandedModel = 1;

  wchar_t videoName[kNameChars] = {};
  if (brandedModel)
    tarvix::copyWide(videoName, kNameChars, kBrandedVideoName);
  else
    tarvix::copyWide(videoName, kNameChars, tarvix::fromUtf8(hidProductName));
  if (vendorId == kBrandedVendor && productId == kDockProduct)
    tarvix::copyWide(videoName, kNameChars, kDockName);

  // The card's own video and audio are those of the USB device its HID interface is on.
  videoGraph_->SetUsbPort(usbPort);
  audioGraph_->SetUsbPort(usbPort);
  if (!videoGraph_->Create(videoName, ordinal, media_.previewOwnerWindow, media_.videoCallback,
                           media_.videoCallbackContext)) {
    videoGraph_->Close(true);
    return 0;
  }

  uint8_t probe[kProbeBytes] = {};
  ApplyColourProfile(ReadI2cData(probe, tarvix::link::kControllerI2cAddress, kProbeRegister, kProbeBytes) == 1);

  CaptureFormat& f = videoFormat_;
  if (!videoGraph_->GetFormat(&f.fourcc, &f.width, &f.height, &f.bitsPerPixel, &f.frameRate))
    return 0;
  // Setting the same format again is what connects the preview chain.
  if (!videoGraph_->SetFormat(f.fourcc, f.width, f.height, f.bitsPerPixel,
                              media_.previewOwnerWindow, f.frameRate))
    return 0;

  // From the name the video graph finally searched (it may have fallen back to its default).
  wchar_t audioName[kNameChars] = {};
  tarvix::copyWide(audioName, kNameChars, videoName);
  deriveAudioName(audioName, vendorId, productId);
  trace_message("=============DeviceAudioGraph.Create========%s=======", tarvix::toUtf8(audioName).c_str());
  audioGraph_->Create(audioName, ordinal, media_.previewOwnerWindow, media_.audioCallback,
                      media_.audioCallbackContext);

  int channels = 2, bits = 16, rate = 48000;
  if (audioGraph_->GetFormat(&channels, &bits, &rate)) audioGraph_->SetFormat(channels, bits, rate);

  trace_message("=============RUN===============");
  audioGraph_->Run();
  videoGraph_->Run();
  videoGraph_->RefreshDisplayWindow();
  return 1;
}

void MyUVCControl::ApplyColourProfile(bool probeSucceeded) {
  auto set = [this](int property, long value) {
    videoGraph_->SetVideoProcAmpProperty(property, value);
    std::this_thread::sleep_for(kProcAmpPause);
  };
  // Branded models that do not answer the probe get their factory profile first.
  if (!probeSucceeded && brandedModel) {
    set(0, 10);
    set(1, 51);
    set(2, 27);
    set(3, 7);
  }
  if (brandedModel) {
    set(0, 0);
    set(1, 128);
    set(2, 0);
    set(3, 128);
  }
}

int MyUVCControl::RestartGraphs() {
  StopGraphs();
  return StartGraphs(graphOrdinal_);
}

std::string MyUVCControl::StreamError() const {
  if (std::string e = videoGraph_->StreamError(); !e.empty()) return "video: " + e;
  if (std::string e = audioGraph_->StreamError(); !e.empty()) return "audio: " + e;
  return {};
}

int MyUVCControl::StopGraphs() {
  graphsStarted_ = 0;
  videoGraph_->Stop();
  audioGraph_->Stop();
  videoGraph_->Close(true);
  audioGraph_->Close(true);
  return 1;
}

int MyUVCControl::GetVideoInterlaceInfo(uint32_t* interlaceFlags) {
  uint32_t fourcc = 0, flags = 0;
  int width = 0, height = 0, bits = 0;
  double rate = 0;
  if (!videoGraph_->GetCapabilityFormat(&fourcc, &width, &height, &bits, &rate, &flags)) return 0;
  if (interlaceFlags) *interlaceFlags = flags;
  return 1;
}

int MyUVCControl::GetAudioFormat(int* channels, int* bitsPerSample, int* samplesPerSecond) {
  return audioGraph_->GetFormat(channels, bitsPerSample, samplesPerSecond);
}
