#pragma once
// The device connection: one object per opened capture device. It ties together the HID
// interface that carries control and the video and audio capture functions the media graphs
// preview. Created only by TXUVC_OPEN_DEVICE_EX and destroyed only by TXUVC_CLOSE_DEVICE.
//
// The class spans the layers: its transport and bridge members are implemented in link/,
// the command set, the open and the media start in control/, the firmware download and the
// EDID blocks in maintenance/. Results: 1 success, 0 failure, unless a member says otherwise.
// Everything runs on the user-interface thread except the firmware download worker.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/types.h"
#include "maintenance/FileFingerprint.h"
#include "preview/CAnalogDeviceAudioGraph.h"
#include "preview/CAnalogDeviceVideoGraph.h"

namespace tarvix::platform {
class HidDevice;
}
namespace tarvix::maint {
struct DownloadReport;
}
class CCyDevice;
class CCyControlEndPoint;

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

class MyUVCControl {
 public:
  MyUVCControl();
  virtual ~MyUVCControl();
  MyUVCControl(const MyUVCControl&) = delete;
  MyUVCControl& operator=(const MyUVCControl&) = delete;

  // ---- connection (control/) ----
  int OpenDeviceById(const char* deviceInstanceId);

  // ---- HID transport (link/) ----
  tarvix::platform::HidDevice* OpenHidInterface(int index);
  int ReopenHidInterface();
  void CloseDeviceHandles();
  int GetHidProductString(char* text /*260 bytes*/);
  int GetHidManufacturerString(char* text /*260 bytes*/);
  // The HID step of the open: binds the HID interface of vendorId/productId on the USB device
  // at port path `usbDevicePort` when the platform can tell which device an interface
  // belongs to (none there: fails), else the ordinal-th one. Sets `usbPort`.
  int FindHidInterface(int vendorId, int productId, int ordinal,
                       const std::string& usbDevicePort = {});
  // The product string of that HID interface, read from the enumeration (no access to the
  // device node needed); false when there is no such interface.
  static bool HidProductOfOrdinal(int vendorId, int productId, int ordinal, std::string& product);
  // Index of the current capability word in the capability list, 0 when absent.
  int CurrentCapabilityIndex() const;

  // ---- I2C bridge (link/) ----
  int ReadI2cData(uint8_t* data, uint8_t deviceAddress, uint8_t reg, int count);
  int WriteI2cData(const uint8_t* data, int count, uint8_t deviceAddress, uint8_t reg);

  // ---- command set (control/) ----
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
  void SaveSetting();
  int SetVideoCaptureFilterName(const char* name);
  int ClearVideoCaptureFilterName();
  int SetAudioCaptureFilterName(const char* name);
  int ClearAudioCaptureFilterName();
  int UpdateCaptureFilterNameToFlash();
  int SetSerialNumber(const char* serial);
  int ClearSerialNumber();
  void ResetDevice();
  // The alternate-status model: vendor 0x9FCD or product 0xCE43.
  bool IsAlternateStatusModel() const;

  // ---- media start (control/) ----
  // The branded models: their own capture names, colour profile and counted frames.
  static bool IsBrandedModel(int32_t vendorId, int32_t productId);
  int StartGraphs(int ordinal);
  int StopGraphs();
  int GetVideoInterlaceInfo(uint32_t* interlaceFlags);
  void ApplyColourProfile(bool probeSucceeded);

  // ---- firmware download (maintenance/) ----
  int StartFirmwareDownload();

  // ---- EDID blocks (maintenance/) ----
  int ReadEdidBlock(uint8_t* block /*256*/, int port);
  int WriteEdidBlock(const uint8_t* block /*256*/, int port);

  // ---- members, in the device's declaration order ----
  int32_t openState = 0;
  int32_t isBitFile = 0;
  std::atomic<int32_t> downloadBusy{0};
  int32_t brandedModel = 0;
  PreviewWindow previewOwnerWindow{};
  SampleCallback videoCallback = nullptr;
  void* videoCallbackContext = nullptr;
  SampleCallback audioCallback = nullptr;
  void* audioCallbackContext = nullptr;
  uint32_t videoFourcc = 0x32595559;  // 'YUY2'
  int32_t videoWidth = 1920;
  int32_t videoHeight = 1080;
  int32_t videoBitsPerPixel = 16;
  double currentFrameRate = 29.97;
  std::vector<std::string> hidPaths;
  std::vector<uint32_t> pathCapabilities;
  tarvix::platform::HidDevice* hidHandle = nullptr;
  CCyDevice* cyDevice = nullptr;
  CCyControlEndPoint* controlEndPoint = nullptr;
  std::vector<uint32_t> vendorIds;
  std::vector<uint32_t> capabilities;
  std::map<uint32_t, uint32_t> capabilityByProduct;
  uint32_t currentCapability = 0;
  char hidProductName[260] = {};
  // The USB device of the bound HID interface (port path, empty when unknown): the capture
  // functions of the same USB device are this device's video and audio.
  std::string usbPort;
  CAnalogDeviceVideoGraph videoGraph;
  CAnalogDeviceAudioGraph audioGraph;
  int32_t vendorId = -1;
  int32_t productId = -1;
  std::atomic<double>* downloadProgressRef = nullptr;
  std::string firmwareFileName;
  // Where the download publishes its phase and outcome (null: nobody watches), and the
  // identity of the image file as it was when the download was requested.
  tarvix::maint::DownloadReport* downloadReportRef = nullptr;
  tarvix::maint::FileFingerprint firmwareFingerprint;
  std::thread downloadThread;
  std::recursive_mutex bridgeLock;
};
