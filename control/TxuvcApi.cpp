/*
 * Implements the flat TXUVC_ entry points as thin guards around MyUVCControl. Each one traces its
 * connection by the low 32 bits of its address and checks that the connection exists and is open.
 * It then forwards to one MyUVCControl method and maps that method's result onto the function's
 * own result convention. The open call creates the connection and hands it out before it tries the
 * device, and the close call destroys the connection unless a firmware download is still running.
 * Setting the audio input waits after a successful write, and the OSD toggle reads the current
 * state before it picks enable or disable.
 */
#include "control/TxuvcApi.h"

#include <atomic>
#include <new>

#include "common/log.h"
#include "link/ProtocolWait.h"

namespace {

// Short local names for the trace id and the open guard used by every entry below.
unsigned ptr32(const void* p) { return tarvix::traceId(p); }
bool isOpen(const MyUVCControl* c) { return tarvix::isOpenConnection(c); }

}  // namespace

unsigned tarvix::traceId(const void* connection) {
  // For example, the address 0x00007FFA12345678 becomes 0x12345678 and prints as 12345678.
  // Connections that differ only above bit 31 print the same id.
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(connection) & 0xFFFFFFFFu);
}

bool tarvix::isOpenConnection(const MyUVCControl* c) { return c && c->IsOpen(); }

int TXUVC_OPEN_DEVICE_EX(PreviewWindow owner, const char* deviceId, int* hidReady,
                         MyUVCControl** connection, SampleCallback videoCallback,
                         void* videoContext, SampleCallback audioCallback, void* audioContext,
                         int32_t* vendorId, int32_t* productId, bool withMedia,
                         MediaThread* mediaThread) {
  trace_message("TXUVC_OPEN_DEVICE_EX : DeviceID : %s \n", deviceId ? deviceId : "");
  // The nothrow new turns an allocation failure into TXUVC_OPEN_NO_CONNECTION instead of an
  // exception leaving this flat API.
  auto* c = new (std::nothrow) MyUVCControl;
  if (!c) return TXUVC_OPEN_NO_CONNECTION;
  if (connection) *connection = c;
  // Marked open before the device is tried, so TXUVC_CLOSE_DEVICE passes its open guard and
  // destroys a connection whose open later fails.
  c->SetOpen(true);
  c->SetMediaHooks({owner, withMedia, videoCallback, videoContext, audioCallback, audioContext});
  c->SetMediaThread(mediaThread);
  if (!connection) {
    // Nobody could ever close it: do not hand out what cannot be owned.
    delete c;
    return TXUVC_OPEN_NO_CONNECTION;
  }
  if (!deviceId) return TXUVC_OPEN_NOT_OPENED;
  const DeviceIdentifier id = DeviceIdentifier::parse(deviceId);
  if (!c->OpenDeviceById(id)) return TXUVC_OPEN_NOT_OPENED;

  const int32_t vid = id.vendorId, pid = id.productId;
  // The ids come from the parsed identifier after the open succeeded; a negative one still fails
  // the call, and the connection is left for the caller to close.
  if (vid < 0 || pid < 0) return TXUVC_OPEN_NOT_OPENED;
  if (vendorId) *vendorId = vid;
  if (productId) *productId = pid;

  if (hidReady) *hidReady = 0;
  // *hidReady is cleared first so a failed reopen reports 0; the open itself succeeds either way.
  if (c->ReopenHidInterface() && hidReady) *hidReady = 1;
  return TXUVC_OPEN_OK;
}

int TXUVC_CLOSE_DEVICE(MyUVCControl* c) {
  trace_message("TXUVC_CLOSE_DEVICE [%08X] \n", ptr32(c));
  // A null or not-open connection gives 1 and nothing is freed.
  if (!isOpen(c)) return 1;
  // A running download owns the HID handle until it ends, and only it can take the device
  // out of flash-writing mode; waiting for it here would stall the caller for minutes.
  if (c->DownloadBusy()) {
    log_message("TXUVC_CLOSE_DEVICE : a firmware download is running ; the connection stays "
                "open until it has finished.");
    return TXUVC_CLOSE_BUSY;
  }
  // Graphs are released before the device handles close, then the object is destroyed; the
  // caller's pointer is invalid from here on.
  c->ReleaseGraphs();
  c->CloseDeviceHandles();
  delete c;
  return 0;
}

int TXUVC_WRITE_I2C_DATA(MyUVCControl* c, const uint8_t* data, int count, uint8_t deviceAddress,
                         uint8_t reg) {
  trace_message("TXUVC_WRITE_I2C_DATA [%08X]", ptr32(c));
  // A refusal returns 1 under the status convention. count is bounded to 0..32, and even count 0
  // needs non-null data.
  if (!c || !data || count < 0 || count > 32 || !isOpen(c)) return 1;
  return c->WriteI2cData(data, count, deviceAddress, reg) ? 0 : 1;
}

int TXUVC_ENABLE_OSD(MyUVCControl* c) {
  trace_message("TXUVC_ENABLE_OSD [%08X]", ptr32(c));
  if (!isOpen(c)) return 1;
  return c->EnableOsd() ? 0 : 1;
}

int TXUVC_DISABLE_OSD(MyUVCControl* c) {
  trace_message("TXUVC_DISABLE_OSD [%08X]", ptr32(c));
  if (!isOpen(c)) return 1;
  return c->DisableOsd() ? 0 : 1;
}

int TXUVC_READ_I2C_DATA(MyUVCControl* c, uint8_t deviceAddress, uint8_t reg, int count,
                        uint8_t* data) {
  trace_message("TXUVC_READ_I2C_DATA [%08X]", ptr32(c));
  // As a command operation a refusal is 0. count may be 0 to 32, and data may be null only when
  // count is 0.
  if (!isOpen(c) || count < 0 || count >= 33 || (count > 0 && !data)) return 0;
  return c->ReadI2cData(data, deviceAddress, reg, count);
}

int TXUVC_SET_TRANSFER_MODE(MyUVCControl* c, int mode) {
  trace_message("TXUVC_SET_TRANSFER_MODE [%08X]", ptr32(c));
  if (!isOpen(c)) return 0;
  return c->SetTransferMode(mode);
}

int TXUVC_SET_VIDEO_INPUT(MyUVCControl* c, int input) {
  trace_message("TXUVC_SET_VIDEO_INPUT [%08X]", ptr32(c));
  if (!isOpen(c)) return 0;
  return c->SetVideoInput(input);
}

int TXUVC_GET_AUDIO_INPUT(MyUVCControl* c, int* value) {
  trace_message("TXUVC_GET_AUDIO_INPUT [%08X]", ptr32(c));
  if (!isOpen(c)) return 0;
  return c->GetAudioInput(value);
}

int TXUVC_SET_AUDIO_INPUT(MyUVCControl* c, int value) {
  trace_message("TXUVC_SET_AUDIO_INPUT [%08X]", ptr32(c));
  if (!isOpen(c)) return 0;
  int ok = c->SetAudioInput(value);
  // Only a successful write waits, and the wait blocks the calling thread.
  if (ok) tarvix::link::protocolWait(tarvix::link::kAudioInputSettleMs);
  return ok;
}

int TXUVC_GET_OSD(MyUVCControl* c, int* state) {
  trace_message("TXUVC_GET_OSD [%08X]", ptr32(c));
  int result = 0;
  int value = 0;
  if (isOpen(c)) {
    // The caller's value seeds the read, so a failed read or a device byte outside 0..1 leaves
    // *state as it was; a connection that is not open writes 0.
    if (state) value = *state;
    result = c->GetOsdState(&value);
  }
  if (state) *state = value;
  trace_message("TXUVC_GET_OSD   GetOsdState = %d", value);
  return result;
}

int TXUVC_TOGGLE_OSD(MyUVCControl* c) {
  int state = 0;
  // The result is ignored: when the read fails, state stays 0 and the toggle enables the OSD.
  TXUVC_GET_OSD(c, &state);
  if (state == 1) {
    trace_message("TXUVC_DISABLE_OSD");
    return TXUVC_DISABLE_OSD(c);
  }
  trace_message("TXUVC_ENABLE_OSD");
  return TXUVC_ENABLE_OSD(c);
}

int TXUVC_SET_VIDEO_CAPTURE_FILTER_NAME(MyUVCControl* c, const char* name) {
  trace_message("TXUVC_SET_VIDEO_CAPTURE_FILTER_NAME [%08X], pszCaptureFilterName : %s", ptr32(c),
                name ? name : "");
  if (!isOpen(c)) return 0;
  return c->SetVideoCaptureFilterName(name);
}

int TXUVC_CLEAR_VIDEO_CAPTURE_FILTER_NAME(MyUVCControl* c) {
  trace_message("TXUVC_CLEAR_VIDEO_CAPTURE_FILTER_NAME [%08X]", ptr32(c));
  if (!isOpen(c)) return 0;
  return c->ClearVideoCaptureFilterName();
}

int TXUVC_SET_AUDIO_CAPTURE_FILTER_NAME(MyUVCControl* c, const char* name) {
  trace_message("TXUVC_SET_AUDIO_CAPTURE_FILTER_NAME [%08X], pszCaptureFilterName : %s", ptr32(c),
                name ? name : "");
  if (!isOpen(c)) return 0;
  return c->SetAudioCaptureFilterName(name);
}

int TXUVC_CLEAR_AUDIO_CAPTURE_FILTER_NAME(MyUVCControl* c) {
  trace_message("TXUVC_CLEAR_AUDIO_CAPTURE_FILTER_NAME [%08X]", ptr32(c));
  if (!isOpen(c)) return 0;
  return c->ClearAudioCaptureFilterName();
}

int TXUVC_UPDATE_CAPTURE_FILTER_NAME_TO_FLASH(MyUVCControl* c) {
  trace_message("TXUVC_UPDATE_CAPTURE_FILTER_NAME_TO_FLASH [%08X]", ptr32(c));
  if (!isOpen(c)) return 0;
  return c->UpdateCaptureFilterNameToFlash();
}

int TXUVC_SET_SERIAL_NUMBER(MyUVCControl* c, const char* serial) {
  trace_message("TXUVC_SET_SERIAL_NUMBER [%08X], pszSerialNumer : %s", ptr32(c),
                serial ? serial : "");
  if (!isOpen(c)) return 0;
  return c->SetSerialNumber(serial);
}

int TXUVC_CLEAR_SERIAL_NUMBER(MyUVCControl* c) {
  trace_message("TXUVC_CLEAR_SERIAL_NUMBER [%08X]", ptr32(c));
  if (!isOpen(c)) return 0;
  return c->ClearSerialNumber();
}

int TXUVC_SAVE_SETTING(MyUVCControl* c) {
  trace_message("TXUVC_SAVE_SETTING [%08X]", ptr32(c));
  // Status convention here: a refusal is 1 and success is 0, unlike the command entries around it.
  if (!isOpen(c)) return 1;
  return c->SaveSetting() ? 0 : 1;
}
