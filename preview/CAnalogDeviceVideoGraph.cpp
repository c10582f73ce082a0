/*
 * Builds and runs the video preview graph. Create finds the capture filter by name prefix, falling
 * back to a fixed device name. It adds a sample grabber for a callback and, with a preview window,
 * a decompressor, a colour converter and a renderer. It then reads the device's current format and
 * passes it straight to SetFormat, which does all the connecting. SetFormat breaks every link that
 * is present, applies the format through SetFormat2 and reconnects capture -> grabber ->
 * decompressor -> converter -> renderer, leaving the grabber out when there is no callback. Close
 * releases every interface, filter and cached format value.
 */
#include "preview/CAnalogDeviceVideoGraph.h"

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "common/log.h"
#include "common/text.h"
#include "platform/media/FormatStage.h"
#include "platform/media/NativeVideoRenderer.h"
#include "platform/media/SampleGrabberFilter.h"
#include "platform/media/SurfaceVideoRenderer.h"

using tarvix::copyWide;
using tarvix::toUtf8;
using tarvix::media::DeviceCategory;
using tarvix::media::FormatType;
using tarvix::media::VideoFormat;

namespace {

constexpr size_t kNameChars = 256;
constexpr wchar_t kFallbackDeviceName[] = L"QX4100 USB";
constexpr long kWindowStyleChild = 0x40000000;

// Converts a frame duration in kUnitsPerSecond units to frames per second, truncated rather than
// rounded to three decimals, so an exact 29.97003 becomes 29.970. A duration of zero or less gives
// 0.
double rateOf(int64_t frameDuration) {
  if (frameDuration <= 0) return 0.0;
  return std::trunc(static_cast<double>(tarvix::media::kUnitsPerSecond) /
                    static_cast<double>(frameDuration) * 1000.0) /
         1000.0;
}

}  // namespace

CAnalogDeviceVideoGraph::~CAnalogDeviceVideoGraph() {
  Close(false);
  grabber_.Clear();
  ReleaseGraph();
}

int CAnalogDeviceVideoGraph::Create(wchar_t* deviceName, int index, PreviewWindow owner,
                                    SampleCallback callback, void* context) {
  wchar_t work[kNameChars] = {};
  // A null name becomes an empty search text.
  copyWide(work, kNameChars, deviceName ? deviceName : L"");
  log_message("CAnalogDeviceVideoGraph::Create => %s ", toUtf8(work).c_str());

  if (!CreateGraphBuilder()) return 0;

  // A prefix search among video input devices, passing this call's index.
  if (!FindFilter(DeviceCategory::VideoInputDevice, work, index, &captureFilter_, work,
                  FindFilterPrefix)) {
    // The caller's buffer is overwritten with the fallback name as well, so it names the device
    // that is actually tried.
    if (deviceName) copyWide(deviceName, kNameChars, kFallbackDeviceName);
    copyWide(work, kNameChars, kFallbackDeviceName);
    if (!FindFilter(DeviceCategory::VideoInputDevice, work, index, &captureFilter_, work,
                    FindFilterPrefix))
      return 0;
  }
  if (!AddFilter(captureFilter_, work)) return 0;

  // The grabber is added only for a callback, whereas the audio graph also adds one for a window.
  if (callback) {
    grabberFilter_ = tarvix::media::SampleGrabberFilter::create();
    if (!grabberFilter_) {
      log_message("CAnalogDeviceVideoGraph::Create( CoCreateInstance(CLSID_SampleGrabber) ) ERROR!!");
      return 0;
    }
    if (!AddFilter(grabberFilter_, L"SampleGrabber")) return 0;
    sampleGrabber_ = grabberFilter_->sampleGrabber();
    // Without the grabber interface the filter stays in the graph, but it is given no callback.
    if (sampleGrabber_) {
      log_message("CAnalogDeviceVideoGraph::Create( FindInterface(IID_ISampleGrabber) )");
      if (!sampleGrabber_->setOneShot(false)) {
        log_message("CAnalogDeviceVideoGraph::Create( ISampleGrabber::SetOneShot() ) ERROR!!");
        return 0;
      }
      if (!sampleGrabber_->setBufferSamples(false)) {
        log_message("CAnalogDeviceVideoGraph::Create( ISampleGrabber::SetBufferSamples() ) ERROR!!");
        return 0;
      }
      if (!sampleGrabber_->setCallback(&grabber_)) {
        log_message("CAnalogDeviceVideoGraph::Create( ISampleGrabber::SetCallback() ) ERROR!!");
        return 0;
      }
      grabber_.SetCallback(callback, context);
    }
  }

  // On the window path the two legacy filters are found by name prefix, and a missing one fails
  // Create.
  if (owner.valid()) {
    if (!FindFilter(DeviceCategory::LegacyFilters, tarvix::media::kColorSpaceConverterName, 0,
                    &colourConverter_, work, FindFilterPrefix))
      return 0;
    if (!FindFilter(DeviceCategory::LegacyFilters, tarvix::media::kAviDecompressorName, 0,
                    &aviDecompressor_, work, FindFilterPrefix))
      return 0;
    // The native renderer is tried first and the surface renderer second; Create fails only when
    // both fail.
    renderer_ = tarvix::media::NativeVideoRenderer::create(owner);
    if (!renderer_) {
      log_message("CAnalogDeviceVideoGraph::Create( CoCreateInstance(CLSID_VideoRendererDefault/CLSID_NullRenderer) ) ERROR!!");
      renderer_ = tarvix::media::SurfaceVideoRenderer::create(owner);
      if (!renderer_) {
        log_message("CAnalogDeviceVideoGraph::Create( CoCreateInstance(CLSID_VideoMixingRenderer9/CLSID_NullRenderer) ) ERROR!!");
        return 0;
      }
    }
    if (!AddFilter(aviDecompressor_, tarvix::media::kAviDecompressorName)) return 0;
    if (!AddFilter(colourConverter_, tarvix::media::kColorSpaceConverterName)) return 0;
    // Added under one fixed name, whichever renderer was created.
    if (!AddFilter(renderer_, L"Enhanced Video Renderer")) return 0;
    // Without a window interface, SetFormat neither builds the display chain nor sets the owner.
    videoWindow_ = renderer_->videoWindow();
    if (videoWindow_) trace_message("CAnalogDeviceVideoGraph::Create( FindInterface(IID_IVideoWindow) )");
  }

  // Of the device interfaces, only the format control and the processing amplifier exist
  // on this platform; the tuner, crossbar and camera controls have no counterpart.
  streamConfig_ = captureFilter_->streamConfig();
  if (streamConfig_) trace_message("CAnalogDeviceVideoGraph::Create( FindInterface(IID_IAMStreamConfig) )");
  procAmp_ = captureFilter_->procAmp();
  if (procAmp_) trace_message("CAnalogDeviceVideoGraph::Create( FindInterface(IID_IAMVideoProcAmp) )");

  // The current format goes into the cached fields and is set again at once. The second step is
  // what connects the filters, so Create fails when the capture filter has no stream-format
  // interface.
  if (!GetFormat(&fourcc_, &width_, &height_, &bits_, &frameRate_)) return 0;
  if (!SetFormat(fourcc_, width_, height_, bits_, owner, frameRate_)) return 0;

  log_message("CAnalogDeviceVideoGraph::Create( %s )", toUtf8(deviceName ? deviceName : L"").c_str());
  return 1;
}

int CAnalogDeviceVideoGraph::GetFormat(uint32_t* fourcc, int* width, int* height, int* bits,
                                       double* frameRate) {
  if (!streamConfig_) {
    log_message("CAnalogDeviceVideoGraph::GetFormat( NULL ) ERROR!!");
    return 0;
  }
  VideoFormat format;
  if (!streamConfig_->getVideoFormat(format)) {
    log_message("CAnalogDeviceVideoGraph::GetFormat( IAMStreamConfig::GetFormat() ) ERROR!!");
    return 0;
  }
  const double rate = rateOf(format.frameDuration);
  if (fourcc) *fourcc = format.fourcc;
  if (width) *width = format.width;
  if (height) *height = format.height;
  if (bits) *bits = format.bits;
  if (frameRate) *frameRate = rate;
  log_message("CAnalogDeviceVideoGraph::GetFormat( %08X × %d × %d × %d × %2.6f )", format.fourcc,
              format.width, format.height, format.bits, rate);
  return 1;
}

int CAnalogDeviceVideoGraph::SetFormat(uint32_t fourcc, int width, int height, int bits,
                                       PreviewWindow owner, double frameRate) {
  // The state is recorded first so that a graph that was running is restarted at the end.
  const int state = GetState();
  log_message("CAnalogDeviceVideoGraph::SetFormat( %08X × %d × %d × %d × %2.6f )", fourcc, width,
              height, bits, frameRate);

  // Grabbing means grabber_ holds a callback, not merely that a grabber filter exists.
  const bool grabbing = grabber_.Callback() != nullptr;
  FilterRef start = captureFilter_;
  // With a callback or without a window, the next link to break starts at the grabber. When there
  // is also no grabber filter, start becomes null and that link is skipped.
  if (grabbing || !videoWindow_) {
    if (captureFilter_ && grabberFilter_) DisconnectFilters(captureFilter_, grabberFilter_);
    start = grabberFilter_;
  }
  if (start && aviDecompressor_) DisconnectFilters(start, aviDecompressor_);
  if (aviDecompressor_ && colourConverter_) DisconnectFilters(aviDecompressor_, colourConverter_);
  if (colourConverter_ && renderer_) DisconnectFilters(colourConverter_, renderer_);

  // SetFormat2 returns nothing, so reconnection goes ahead whatever the device accepted.
  if (streamConfig_) SetFormat2(fourcc, width, height, bits, frameRate);

  // The capture-to-grabber link is rebuilt only when grabbing; otherwise the grabber filter stays
  // unconnected.
  if (grabbing && !ConnectFilters(captureFilter_, grabberFilter_)) return 0;
  if (videoWindow_) {
    // The decompressor and the colour converter take their insides for the capture format.
    using tarvix::media::FormatStage;
    FormatStage* decompressor = aviDecompressor_ ? aviDecompressor_->formatStage() : nullptr;
    FormatStage* converter = colourConverter_ ? colourConverter_->formatStage() : nullptr;
    // formatUnsupported_ reflects the last format tried and stays set after a failure until Close
    // clears it.
    formatUnsupported_ = !FormatStage::canShow(fourcc);
    // Any stage that cannot handle the fourcc fails the call before the display chain is
    // reconnected, which leaves it disconnected.
    if (formatUnsupported_ || (decompressor && !decompressor->selectFor(fourcc)) ||
        (converter && !converter->selectFor(fourcc))) {
      log_message("CAnalogDeviceVideoGraph::SetFormat( %08X ) ERROR!! no decoder for this capture format",
                  fourcc);
      return 0;
    }
    // The picture keeps its shape in the window: the renderer has the frames scaled to fit.
    videoWindow_->setVideoSize(width, std::abs(height));
    // The display chain starts at the grabber when grabbing, and directly at the capture filter
    // otherwise.
    const FilterRef& from = grabbing ? grabberFilter_ : captureFilter_;
    if (!ConnectFilters(from, aviDecompressor_)) return 0;
    if (!ConnectFilters(aviDecompressor_, colourConverter_)) return 0;
    if (!ConnectFilters(colourConverter_, renderer_)) return 0;
    // Frames are timed from the card's source, so the decoding counts in the picture's way.
    std::vector<tarvix::media::Pin> out = captureFilter_->pins();
    const auto card = std::find_if(out.begin(), out.end(),
                                   [](const tarvix::media::Pin& p) { return p.isOutput(); });
    videoWindow_->meetSound(sync_, card == out.end() ? nullptr : card->pad());
    // A picture nobody sees is neither decoded, converted nor drawn; the frames are still
    // counted (the grabber sits before the decompressor).
    if (decompressor && owner.valid()) decompressor->passOnlyWhileSeen(owner.visibility);
  }

  // Owner, child style and message drain are applied on every SetFormat that has a window, not
  // only during Create.
  if (videoWindow_ && owner.valid()) {
    if (!videoWindow_->setOwner(owner)) {
      log_message("CAnalogDeviceVideoGraph::SetFormat( IVideoWindow::put_Owner() ) ERROR!!");
      return 0;
    }
    if (!videoWindow_->setWindowStyle(kWindowStyleChild)) {
      log_message("CAnalogDeviceVideoGraph::SetFormat( IVideoWindow::put_WindowStyle() ) ERROR!!");
      return 0;
    }
    if (!videoWindow_->setMessageDrain(owner)) {
      log_message("CAnalogDeviceVideoGraph::SetFormat( IVideoWindow::put_MessageDrain() ) ERROR!!");
      return 0;
    }
  }

  log_message("CAnalogDeviceVideoGraph::SetFormat( %08X × %d × %d × %d × %2.6f )", fourcc, width,
              height, bits, frameRate);
  // Only a graph that was running beforehand is started again.
  if (state == tarvix::media::kGraphRunning) return Run();
  return 1;
}

void CAnalogDeviceVideoGraph::SetFormat2(uint32_t fourcc, int width, int height, int bits,
                                         double frameRate) {
  if (!streamConfig_) {
    log_message("CAnalogDeviceVideoGraph::SetFormat2( NULL ) ERROR!!");
    return;
  }
  // The first VideoInfo2 capability serves as a template: its size, bits and timing are
  // overwritten and it is set. Later capabilities are ignored, and with none the device format
  // stays as it was.
  for (VideoFormat format : streamConfig_->videoCapabilities()) {
    if (format.type != FormatType::VideoInfo2) continue;
    format.fourcc = fourcc;
    format.width = width;
    format.height = height;
    format.bits = bits;
    // Example: 1920 by 1080 at 16 bits gives 1920 * 1080 * 16 / 8 = 4147200 bytes.
    format.sizeImage = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) *
                       static_cast<uint32_t>(bits) / 8;
    // A rate of 0 or less writes a duration of 0; otherwise the division is truncated toward zero.
    format.frameDuration =
        frameRate > 0 ? static_cast<int64_t>(static_cast<double>(tarvix::media::kUnitsPerSecond) / frameRate)
                      : 0;
    // Through 64 bits: a 4K rate does not fit the 32-bit field, and only its low bits are kept.
    format.bitRate = static_cast<uint32_t>(static_cast<uint64_t>(frameRate * width * height * bits));
    streamConfig_->setVideoFormat(format);
    return;
  }
}

int CAnalogDeviceVideoGraph::GetCapabilityFormat(uint32_t* fourcc, int* width, int* height,
                                                 int* bits, double* frameRate,
                                                 uint32_t* interlaceFlags) {
  if (!streamConfig_) return 0;
  // Reports the first VideoInfo2 capability, the same one SetFormat2 uses as its template, and
  // caches its interlace flags. Returns 0 when there is none or there is no stream-format
  // interface.
  for (const VideoFormat& format : streamConfig_->videoCapabilities()) {
    if (format.type != FormatType::VideoInfo2) continue;
    if (fourcc) *fourcc = format.fourcc;
    if (width) *width = format.width;
    if (height) *height = format.height;
    if (bits) *bits = format.bits;
    if (frameRate) *frameRate = rateOf(format.frameDuration);
    if (interlaceFlags) *interlaceFlags = format.interlaceFlags;
    capabilityInterlaceFlags_ = format.interlaceFlags;
    return 1;
  }
  return 0;
}

// Fits the video window to the owner's whole client area from its origin. This needs the window
// interface from Create's window path.
int CAnalogDeviceVideoGraph::RefreshDisplayWindow() {
  if (!videoWindow_) {
    log_message("CAnalogDeviceVideoGraph::RefreshDisplayWindow( NULL x 2 ) ERROR!!");
    return 0;
  }
  PreviewWindow owner;
  if (!videoWindow_->getOwner(owner)) {
    log_message("CAnalogDeviceVideoGraph::RefreshDisplayWindow( IVideoWindow::get_Owner() ) ERROR!!");
    return 0;
  }
  int w = 0, h = 0;
  // A failed size query and a failed move are logged under the same message.
  if (!tarvix::media::ownerClientSize(owner, w, h) || !videoWindow_->setWindowPosition(0, 0, w, h)) {
    log_message("CAnalogDeviceVideoGraph::RefreshDisplayWindow( IVideoWindow::SetWindowPosition() ) ERROR!!");
    return 0;
  }
  return 1;
}

void CAnalogDeviceVideoGraph::SetVideoProcAmpProperty(int property, long value) {
  if (!procAmp_) {
    log_message("CAnalogDeviceVideoGraph::SetVideoProcAmpProperty( NULL ) ERROR!!");
    return;
  }
  // The manual flag is always passed, and the result of set is not checked.
  procAmp_->set(property, value, tarvix::media::kProcAmpFlagsManual);
  trace_message("--------------VideoProcAmp_Saturation------%08ld--", value);
}

void CAnalogDeviceVideoGraph::Close(bool writeLog) {
  if (writeLog) log_message("CAnalogDeviceVideoGraph::Close()");
  // Stops from running, then stops again if the graph reports paused, before streaming is halted.
  if (GetState() == tarvix::media::kGraphRunning) Stop();
  if (GetState() == tarvix::media::kGraphPaused) Stop();
  HaltStreaming();
  // The callback is detached before any filter is released.
  if (sampleGrabber_) sampleGrabber_->setCallback(nullptr);
  sampleGrabber_ = nullptr;
  videoWindow_ = nullptr;
  grabberFilter_.reset();
  colourConverter_.reset();
  aviDecompressor_.reset();
  renderer_.reset();
  streamConfig_ = nullptr;
  procAmp_ = nullptr;
  // The capture filter is released only after the interfaces obtained from it have been dropped.
  captureFilter_.reset();
  grabber_.Clear();
  fourcc_ = 0;
  formatUnsupported_ = false;
  width_ = height_ = bits_ = 0;
  frameRate_ = 0;
  ReleaseGraph();
}
