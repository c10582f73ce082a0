/*
 * Builds and runs the audio capture graph. Create finds the capture filter by one of three name
 * rules and adds it; it may add a sample grabber and a renderer, then obtains the stream-format
 * interface and connects capture -> grabber -> renderer. SetFormat has to break those two links to
 * change the format, and it rebuilds them afterwards. Close, which the destructor also calls,
 * stops the graph, detaches the grabber's callback and then drops every filter. rememberedIndex_
 * holds the index of the last successful Create and is used as the skip count of the table search;
 * Close resets it to 0.
 */
#include "preview/CAnalogDeviceAudioGraph.h"

#include <cwchar>
#include <string>

#include "common/log.h"
#include "common/text.h"
#include "platform/media/AudioRendererFilter.h"
#include "platform/media/SampleGrabberFilter.h"

using tarvix::copyWide;
using tarvix::toUtf8;
using tarvix::media::AudioFormat;
using tarvix::media::DeviceCategory;

namespace {

constexpr size_t kNameChars = 256;
constexpr size_t kCommonNameChars = 128;
constexpr wchar_t kCommonAnalogPhrase[] = L"Common Analog Audio Capture";
// The phrase, a space and an opening parenthesis come before the searched text.
constexpr size_t kCommonAnalogSkip = 29;
constexpr wchar_t kAnalogWaveIn[] = L", Analog WaveIn";

// Tried in order, exactly, when the name built from the video device is not found.
constexpr const wchar_t* kKnownDeviceAudioNames[] = {
    L"QX4100 USB, Audio Capture",
    L"Ostrana Audio Capture",
    L"Velmora HDMI 3.0, Audio Capture",
    L"Velmora SDI 3.0, Audio Capture",
    L"RK-DX410, Audio Capture",
    L"Brenlo Pavio, Audio Capture",
    L"Brenlo Pavio, Analog WaveIn",
    L"USB Audio Device",
};

}  // namespace

CAnalogDeviceAudioGraph::~CAnalogDeviceAudioGraph() {
  Close(false);
  grabber_.Clear();
  ReleaseGraph();
}

int CAnalogDeviceAudioGraph::Create(wchar_t* deviceName, int index, PreviewWindow owner,
                                    SampleCallback callback, void* context) {
  wchar_t work[kNameChars] = {};
  // A null name is neither common nor built, so work stays empty and the exact search below gets
  // an empty name.
  const bool common = deviceName && std::wcsstr(deviceName, kCommonAnalogPhrase) != nullptr;
  if (deviceName && !common) {
    // The cut is made in the caller's buffer. With index 1, "Cam, Analog WaveIn" becomes "Cam" and
    // work becomes "Cam, Analog WaveIn (#02)".
    if (wchar_t* tail = std::wcsstr(deviceName, kAnalogWaveIn)) *tail = L'\0';
    std::swprintf(work, kNameChars, L"%ls, Analog WaveIn (#%02d)", deviceName, index + 1);
  }
  log_message("CAnalogDeviceAudioGraph::Create => %s ", toUtf8(work).c_str());

  if (!CreateGraphBuilder()) return 0;

  if (common) {
    // Copied with the 128-character limit; the last character, expected to be the closing
    // parenthesis of "...(X)", is then dropped.
    copyWide(work, kCommonNameChars, deviceName);
    const size_t length = std::wcslen(work);
    if (length > 0) work[length - 1] = L'\0';
    // A name too short to hold a text after the phrase searches for nothing.
    if (length - 1 <= kCommonAnalogSkip) {
      trace_message("FindFilter fail : %s", toUtf8(work).c_str());
      return 0;
    }
    // Example: "Common Analog Audio Capture (Mic 2)" loses its ")" above, and skipping 29
    // characters leaves "Mic 2".
    const std::wstring search = work + kCommonAnalogSkip;
    if (!FindFilter(DeviceCategory::AudioInputDevice, search.c_str(), index, &captureFilter_, work,
                    FindFilterSubstring))
      return 0;
    commonNameFlag_ = 1;
  } else {
    trace_message("=============CHECK---03==========%s=======",
                  toUtf8(deviceName ? deviceName : L"").c_str());
    // The number in the built name already picks the device among those of its name, so no
    // match is skipped here; skipping `index` matches as well would pass over the very device
    // the number names.
    if (!FindFilter(DeviceCategory::KsCapture, work, 0, &captureFilter_, work, FindFilterExact)) {
      // tried keeps the last table name so that the failure log names it.
      const wchar_t* tried = nullptr;
      bool found = false;
      for (const wchar_t* name : kKnownDeviceAudioNames) {
        tried = name;
        // Table names are matched exactly, and the match is chosen by rememberedIndex_ rather than
        // by this call's index.
        if (FindFilter(DeviceCategory::KsCapture, name, rememberedIndex_, &captureFilter_, work,
                       FindFilterExact)) {
          found = true;
          break;
        }
      }
      if (!found) {
        trace_message("FindFilter fail : %s", toUtf8(tried).c_str());
        return 0;
      }
    }
  }

  if (!AddFilter(captureFilter_, work)) return 0;
  // The index is remembered only once the filter is in the graph.
  rememberedIndex_ = index;

  // A grabber is added for a window or for a callback, but a renderer only for a window.
  if (owner.valid() || callback) {
    trace_message("=============CHECK---04=================");
    grabberFilter_ = tarvix::media::SampleGrabberFilter::create();
    if (!grabberFilter_) {
      trace_message("CAnalogDeviceAudioGraph::Create( CoCreateInstance(CLSID_SampleGrabber) ) ERROR!!");
      return 0;
    }
    if (!AddFilter(grabberFilter_, L"Sample Grabber")) {
      log_message("Fail to add Sample Grabber filter !");
      return 0;
    }
    // When the filter exposes no grabber interface, the callback setup further down is skipped.
    sampleGrabber_ = grabberFilter_->sampleGrabber();
    if (sampleGrabber_) trace_message("CAnalogDeviceAudioGraph::Create( FindInterface(IID_ISampleGrabber) )");
    if (owner.valid()) {
      auto renderer = tarvix::media::AudioRendererFilter::create();
      if (!renderer) {
        log_message("CAnalogDeviceAudioGraph::Create( CoCreateInstance(CLSID_DSoundRender/CLSID_NullRenderer) ) ERROR!!");
      } else {
        // The renderer is tied to the shared sync object. FeedsSound is called only when the
        // renderer reports an output other than "none".
        renderer->meetPicture(sync_);
        if (renderer->report().output != "none") FeedsSound();
        renderer_ = std::move(renderer);
        AddFilter(renderer_, L"Audio Renderer");
      }
    }
  }

  // This is required even without a window: a failure here fails Create, unlike a missing
  // renderer.
  streamConfig_ = captureFilter_->streamConfig();
  if (!streamConfig_) {
    log_message("CAnalogDeviceAudioGraph::Create( FindInterface(IID_IAMStreamConfig) )");
    return 0;
  }

  if (sampleGrabber_) {
    if (!sampleGrabber_->setOneShot(false)) {
      log_message("CAnalogDeviceAudioGraph::Create( ISampleGrabber::SetOneShot() ) ERROR!!");
      return 0;
    }
    if (!sampleGrabber_->setBufferSamples(false)) {
      log_message("CAnalogDeviceAudioGraph::Create( ISampleGrabber::SetBufferSamples() ) ERROR!!");
      return 0;
    }
    if (!sampleGrabber_->setCallback(&grabber_)) {
      log_message("CAnalogDeviceAudioGraph::Create( ISampleGrabber::SetCallback() ) ERROR!!");
      return 0;
    }
    // grabber_ gets the caller's callback only after the grabber interface has accepted grabber_.
    grabber_.SetCallback(callback, context);
  }

  // Without a window no link is made at all, so the format is not read here either.
  if (owner.valid()) {
    if (!ConnectFilters(captureFilter_, grabberFilter_)) return 0;
    if (!ConnectFilters(grabberFilter_, renderer_)) return 0;
    // Called only to log the format; the values themselves are not wanted.
    GetFormat(nullptr, nullptr, nullptr);
  }

  log_message("CAnalogDeviceAudioGraph::Create( %d )", commonNameFlag_);
  return 1;
}

int CAnalogDeviceAudioGraph::GetFormat(int* channels, int* bitsPerSample, int* samplesPerSecond) {
  if (!streamConfig_) {
    log_message("CAnalogDeviceAudioGraph::GetFormat( NULL ) ERROR!!");
    return 0;
  }
  AudioFormat format;
  if (!streamConfig_->getAudioFormat(format)) {
    log_message("CAnalogDeviceAudioGraph::GetFormat( IAMStreamConfig::GetFormat() ) ERROR!!");
    return 0;
  }
  if (channels) *channels = format.channels;
  if (bitsPerSample) *bitsPerSample = format.bits;
  if (samplesPerSecond) *samplesPerSecond = format.rate;
  log_message("CAnalogDeviceAudioGraph::GetFormat( %d × %d × %d )", format.channels, format.bits,
              format.rate);
  return 1;
}

int CAnalogDeviceAudioGraph::SetFormat(int channels, int bitsPerSample, int samplesPerSecond) {
  // The state is taken before Stop so that a graph that was running is restarted at the end.
  const int state = GetState();
  if (!Stop()) return 0;
  if (!streamConfig_) {
    log_message("CAnalogDeviceAudioGraph::SetFormat( NULL ) ERROR!!");
    return 0;
  }
  AudioFormat format;
  if (!streamConfig_->getAudioFormat(format)) {
    log_message("CAnalogDeviceAudioGraph::SetFormat( IAMStreamConfig::GetFormat() ) ERROR!!");
    return 0;
  }
  format.channels = channels;
  format.bits = bitsPerSample;
  format.rate = samplesPerSecond;
  // Example: 2 channels of 16 bits give blockAlign 4, and at 48000 Hz avgBytesPerSecond 192000.
  format.blockAlign = channels * bitsPerSample / 8;
  format.avgBytesPerSecond = channels * bitsPerSample * samplesPerSecond / 8;

  // The links are dropped before the new format is set and rebuilt after it. setAudioFormat's
  // result is not checked; the GetFormat call below logs the format that is in effect.
  DisconnectFilters(captureFilter_, grabberFilter_);
  DisconnectFilters(grabberFilter_, renderer_);
  streamConfig_->setAudioFormat(format);
  if (!ConnectFilters(captureFilter_, grabberFilter_)) return 0;
  if (!ConnectFilters(grabberFilter_, renderer_)) return 0;
  log_message("CAnalogDeviceAudioGraph::SetFormat( %d × %d × %d )", channels, bitsPerSample,
              samplesPerSecond);

  if (!GetFormat(nullptr, nullptr, nullptr)) return 0;
  if (state == tarvix::media::kGraphRunning) return Run();
  return 1;
}

void CAnalogDeviceAudioGraph::Close(bool writeLog) {
  if (writeLog) log_message("CAnalogDeviceAudioGraph::Close()");
  // Stops from running, then stops again if the graph reports paused, before streaming is halted.
  if (GetState() == tarvix::media::kGraphRunning) Stop();
  if (GetState() == tarvix::media::kGraphPaused) Stop();
  HaltStreaming();
  streamConfig_ = nullptr;
  // The callback is detached before the filters and grabber_ are released.
  if (sampleGrabber_) sampleGrabber_->setCallback(nullptr);
  sampleGrabber_ = nullptr;
  captureFilter_.reset();
  grabberFilter_.reset();
  renderer_.reset();
  rememberedIndex_ = 0;
  grabber_.Clear();
  commonNameFlag_ = 0;
  ReleaseGraph();
}
