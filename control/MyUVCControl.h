#pragma once
// The device connection: one object per opened capture device. It ties together the HID
// interface that carries control and the video and audio capture functions the media graphs
// preview. Created only by TXUVC_OPEN_DEVICE_EX and destroyed only by TXUVC_CLOSE_DEVICE.
//
// It owns the HID transport and the I2C bridge of link/ and its two capture graphs (behind
// the interfaces of CaptureGraphs.h). A firmware download (maintenance/FirmwareUpdate) claims
// its HID interface for as long as it writes. Results: 1 success, 0 failure, unless a member
// says otherwise. Everything runs on the thread that opened it (the user-interface thread)
// except a firmware download and, given a media thread, the work of its graphs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/FileFingerprint.h"
#include "common/types.h"
#include "control/CaptureGraphs.h"
#include "control/DeviceEnumeration.h"
#include "link/HidTransport.h"
#include "link/I2cBridge.h"
#include "platform/media/AvSync.h"

namespace tarvix::platform {
class HidDevice;
}
class CCyDevice;
class CCyControlEndPoint;
class MediaThread;

// Capability word: bit 20 says the device is reached through its HID interface; bits 0-15
// hold the USB product ID.
constexpr uint32_t kHidCapability = 0x100000;

// Audio input values of register 0x08.
enum : int {
  TXUVC_HDMI_ONLY = 0x00,
  TXUVC_LINE_IN_ONLY = 0x01,
  TXUVC_MIC_IN_ONLY = 0x02,
  TXUVC_I2S_LINE_IN_MIX = 0x03,
  TXUVC_I2S_MIC_IN_MIX = 0x04,
};

// Video input selection as the API takes it.
enum : int { TXUVC_VIDEO_INPUT_FIRST = 0, TXUVC_VIDEO_INPUT_SECOND = 1 };

// The decoded status record of register 0x00.
struct VideoStatus {
  int width = 0;
  int height = 0;  // field height for interlaced signals
  int frameRate = 0;
  int interlaced = 0;
  int fractionalRate = 0;  // true rate is frameRate * 1000/1001
  int signalLocked = 0;
  int hdcp = 0;
  int firstInputActive = 0;  // HDMI; clear when the second input (SDI) is active
  int isochronous = 0;
};

// The capture format the video graph runs with.
struct CaptureFormat {
  uint32_t fourcc = 0x32595559;  // 'YUY2'
  int32_t width = 1920;
  int32_t height = 1080;
  int32_t bitsPerPixel = 16;
  double frameRate = 29.97;
};

// Where the open sends the preview and who hears of its samples.
struct MediaHooks {
  PreviewWindow previewOwnerWindow{};
  // Whether the open starts the media graphs (opens the video and sound devices).
  bool withMedia = true;
  SampleCallback videoCallback = nullptr;
  void* videoCallbackContext = nullptr;
  SampleCallback audioCallback = nullptr;
  void* audioCallbackContext = nullptr;
};

class MyUVCControl {
 public:
  MyUVCControl();
  // Never while DownloadBusy(): the download writes through this connection's handle.
  virtual ~MyUVCControl();
  MyUVCControl(const MyUVCControl&) = delete;
  MyUVCControl& operator=(const MyUVCControl&) = delete;

  // ---- connection ----
  int OpenDeviceById(const DeviceIdentifier& id);
  // The device API's open flag: commands are refused on a connection that is not open.
  bool IsOpen() const { return openState == 1; }
  void SetOpen(bool open) { openState = open ? 1 : 0; }
  void SetMediaHooks(const MediaHooks& hooks) { hooks_ = hooks; }
  // Where the work of this connection's graphs runs (set before the open; `thread` outlives
  // the connection). Without one it runs on the caller's thread.
  void SetMediaThread(MediaThread* thread) { mediaThread_ = thread; }
  // The model the connection speaks to; -1 until it is bound.
  int32_t VendorId() const { return vendorId; }
  int32_t ProductId() const { return productId; }
  // The identifier the device was opened by; empty for a connection bound without an open.
  const std::string& InstanceId() const { return deviceInstanceId; }
  // The USB device of the bound HID interface (port path, empty when unknown): the capture
  // functions of the same USB device are this device's video and audio.
  const std::string& UsbPort() const { return usbPort; }
  // The product string of the bound HID interface; empty when it names none.
  const std::string& HidProductName() const { return hidProductName; }
  // One of the branded models, known once the graphs were started.
  bool BrandedModel() const { return brandedModel != 0; }

  // ---- HID transport ----
  tarvix::platform::HidDevice* OpenHidInterface(int index);
  int ReopenHidInterface();
  void CloseDeviceHandles();
  int GetHidProductString(char* text /*260 bytes*/);
  int GetHidManufacturerString(char* text /*260 bytes*/);
  // The HID step of the open: binds the HID interface of vendorId/productId on the USB device
  // at port path `usbDevicePort` when the platform can tell which device an interface
  // belongs to (none there: fails), else the ordinal-th one.
  int FindHidInterface(int vendorId, int productId, int ordinal,
                       const std::string& usbDevicePort = {});
  // Binds the connection to `hid` of vendorId (the model becomes vendorId/hid.productId),
  // as FindHidInterface does once it has found it. A connection has one HID interface.
  void BindHidInterface(int vendorId, const tarvix::link::HidInterface& hid);
  // The product string of the HID interface FindHidInterface would bind, read from the
  // enumeration (no access to the device node needed); false when there is no such interface.
  static bool HidProductOf(int vendorId, int productId, int ordinal, const std::string& usbDevicePort,
                           std::string& product);
  // The capability word of the bound interface: bit 20 (kHidCapability) and the product ID;
  // 0 when none is bound.
  uint32_t CurrentCapability() const { return currentCapability; }
  // The open HID handle; null when none is open.
  tarvix::platform::HidDevice* HidHandle() const { return transport_.Handle(); }
  tarvix::link::HidTransport& Transport() { return transport_; }

  // ---- I2C bridge ----
  int ReadI2cData(uint8_t* data, uint8_t deviceAddress, uint8_t reg, int count);
  int WriteI2cData(const uint8_t* data, int count, uint8_t deviceAddress, uint8_t reg);

  // ---- command set ----
  int GetVideoFormatPollingRead(VideoStatus* status);
  int GetVideoStatusExtended(VideoStatus* status);  // sets width, height, rate and the four flags
  void GetTransferMode(int* isochronous);
  int GetFirmwareVer(uint32_t* version);
  int GetAudioInput(int* value);
  int SetAudioInput(int value);
  int SetTransferMode(int value);
  int SetVideoInput(int input);  // TXUVC_VIDEO_INPUT_FIRST or _SECOND
  int GetOsdState(int* state);
  int EnableOsd();
  int DisableOsd();
  int SaveSetting();
  int SetVideoCaptureFilterName(const char* name);
  int ClearVideoCaptureFilterName();
  int SetAudioCaptureFilterName(const char* name);
  int ClearAudioCaptureFilterName();
  int UpdateCaptureFilterNameToFlash();
  int SetSerialNumber(const char* serial);
  int ClearSerialNumber();
  void ResetDevice();
  // Inputs HDMI 1 and HDMI 2 (tarvix::link::hasTwoHdmiInputs) instead of HDMI and SDI.
  bool HasTwoHdmiInputs() const;

  // ---- media start ----
  // The branded models: their own capture names, colour profile and counted frames.
  static bool IsBrandedModel(int32_t vendorId, int32_t productId);
  // Sets the graphs up for device `ordinal` of its model and runs them; StopGraphs stops and
  // closes them. Both return once done, also with a media thread (they wait for it).
  int StartGraphs(int ordinal);
  int StopGraphs();
  // Sets the graphs up again for what the card sends now (as the open did): after the signal
  // arrived or changed its mode. 0 when the graphs could not be started.
  int RestartGraphs();
  // The same without waiting: queued on the media thread (run at once without one). The open
  // of a connection with a media thread starts its graphs this way.
  void RequestRestartGraphs();
  void RequestStopGraphs();
  // Graph work asked for that has not finished yet; the results below are those of the work
  // done so far.
  bool GraphsBusy() const;
  // Stops and releases the graphs for good (the close). With a media thread this only hands
  // them over to it: the call returns at once and they go there, after the work queued before.
  void ReleaseGraphs();

  // What came of the graph work, read without waiting for any:
  int GetVideoInterlaceInfo(uint32_t* interlaceFlags);
  // The format the video graph was set to by the last start.
  CaptureFormat VideoFormat() const;
  // The audio graph's current format; 0 when it has none.
  int GetAudioFormat(int* channels, int* bitsPerSample, int* samplesPerSecond);
  // The preview cannot show the card's capture format (no decoder for it).
  bool CaptureFormatUnsupported() const;
  // What the last start (from the open, StartGraphs or RestartGraphs) returned; 0 before any
  // and once stopped.
  int GraphsStarted() const;
  // The last error the running video graph, else the audio graph, reported: "video: ...";
  // empty when neither did.
  std::string StreamError() const;
  // How long the card's sound and picture take to be heard and seen, and how long the picture
  // is held back to meet the sound. Any thread.
  tarvix::media::AvSyncReport PictureAndSound() const;

  // ---- firmware download ----
  // Claims the HID interface for a firmware download (opened afresh; the USB boot loader is
  // tried when there is none): 1 claimed, 0 not. Until EndFirmwareDownload nothing else may
  // reopen or close the interface; the download writes through HidHandle().
  int StartFirmwareDownload();
  void EndFirmwareDownload() { downloadBusy_.store(0); }
  // A download holds the HID interface.
  bool DownloadBusy() const { return downloadBusy_.load() != 0; }
  // The last claim found only the USB boot loader, which cannot be written this way.
  bool OnlyBootLoaderAnswered() const { return controlEndPoint != nullptr && !HidHandle(); }

  // ---- EDID blocks ----
  int ReadEdidBlock(uint8_t* block /*256*/, int port);
  int WriteEdidBlock(const uint8_t* block /*256*/, int port);

 private:
  struct Media;
  struct GraphStart;
  static std::shared_ptr<Media> makeMedia();
  // Everything a start takes from the connection, read on the connection's own thread.
  GraphStart graphStart(int ordinal);
  void startGraphs(int ordinal, bool wait);
  void releaseGraphs(bool writeLog);
  // Runs `job` on the media thread, or here without one; waits for it when `wait`.
  void mediaJob(std::function<void(Media&)> job, bool wait);

  // The device API's names for its state.
  int32_t openState = 0;
  int32_t brandedModel = 0;
  MediaHooks hooks_;
  CCyDevice* cyDevice = nullptr;
  CCyControlEndPoint* controlEndPoint = nullptr;
  uint32_t currentCapability = 0;
  std::string hidProductName;
  std::string usbPort;
  int32_t vendorId = -1;
  int32_t productId = -1;
  std::string deviceInstanceId;

  tarvix::link::HidTransport transport_;
  tarvix::link::I2cBridge bridge_{transport_};
  // The graphs and their results, shared with the jobs that still run for them on the media
  // thread; null once released.
  std::shared_ptr<Media> media_;
  MediaThread* mediaThread_ = nullptr;
  int graphOrdinal_ = 0;  // the ordinal the graphs were last started with
  std::atomic<int32_t> downloadBusy_{0};
};
