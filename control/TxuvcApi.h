#pragma once
// The flat device API the windows and tarvixctl call. Two result conventions live side by side:
// status operations (open, close, enumerate, raw write, OSD on/off) return 0 for success and a
// non-zero code for failure; command operations return 1 for success and 0 for failure, a refused
// guard counting as failure. Every operation checks that the connection exists and is open
// before it touches the device. User-interface thread only.

#include <cstdint>

#include "common/types.h"
#include "control/DeviceEnumeration.h"
#include "control/MyUVCControl.h"

// Result codes of TXUVC_OPEN_DEVICE_EX.
enum : int { TXUVC_OPEN_OK = 0, TXUVC_OPEN_NO_CONNECTION = 1, TXUVC_OPEN_NOT_OPENED = 4 };

// Creates and opens a connection. The connection is handed out in *connection as soon as it
// exists, also when the open then fails (result 4): the caller closes it with
// TXUVC_CLOSE_DEVICE in every case. Every output may be null. Without `withMedia` the
// connection controls the device only: its video and audio functions are left untouched for
// whatever else may be capturing from them. With a `mediaThread` the graphs are built and
// started there: the open returns once the device's control is open, without waiting for them
// (MyUVCControl::GraphsBusy, GraphsStarted).
int TXUVC_OPEN_DEVICE_EX(PreviewWindow owner, const char* deviceId, int* hidReady,
                         MyUVCControl** connection, SampleCallback videoCallback,
                         void* videoContext, SampleCallback audioCallback, void* audioContext,
                         int32_t* vendorId, int32_t* productId, bool withMedia = true,
                         MediaThread* mediaThread = nullptr);
// 0 closed and destroyed; 1 no connection or not open. The caller then drops its pointer.
// A connection with a media thread hands its graphs to it and does not wait for them to go;
// the callbacks and the preview window given to the open must stay valid until that thread
// has run what was queued before (the owner of the thread ensures it by outliving it).
int TXUVC_CLOSE_DEVICE(MyUVCControl* connection);
// TXUVC_CLOSE_DEVICE while a firmware download runs on the connection: nothing is closed (the
// download owns the HID interface until it has taken the device out of flash-writing mode);
// close again once DownloadBusy() is false.
enum : int { TXUVC_CLOSE_BUSY = 2 };

// Status operations.
int TXUVC_WRITE_I2C_DATA(MyUVCControl* connection, const uint8_t* data, int count,
                         uint8_t deviceAddress, uint8_t reg);
int TXUVC_ENABLE_OSD(MyUVCControl* connection);
int TXUVC_DISABLE_OSD(MyUVCControl* connection);

// Command operations.
int TXUVC_READ_I2C_DATA(MyUVCControl* connection, uint8_t deviceAddress, uint8_t reg, int count,
                        uint8_t* data);
int TXUVC_SET_TRANSFER_MODE(MyUVCControl* connection, int mode);  // 1 isochronous, 0 bulk
int TXUVC_SET_VIDEO_INPUT(MyUVCControl* connection, int input);   // TXUVC_VIDEO_INPUT_*
int TXUVC_GET_AUDIO_INPUT(MyUVCControl* connection, int* value);
// Waits 500 ms after a successful write, while the device switches its audio path.
int TXUVC_SET_AUDIO_INPUT(MyUVCControl* connection, int value);
int TXUVC_GET_OSD(MyUVCControl* connection, int* state);  // state 0 when refused
int TXUVC_SET_VIDEO_CAPTURE_FILTER_NAME(MyUVCControl* connection, const char* name);
int TXUVC_CLEAR_VIDEO_CAPTURE_FILTER_NAME(MyUVCControl* connection);
int TXUVC_SET_AUDIO_CAPTURE_FILTER_NAME(MyUVCControl* connection, const char* name);
int TXUVC_CLEAR_AUDIO_CAPTURE_FILTER_NAME(MyUVCControl* connection);
int TXUVC_UPDATE_CAPTURE_FILTER_NAME_TO_FLASH(MyUVCControl* connection);
int TXUVC_SET_SERIAL_NUMBER(MyUVCControl* connection, const char* serial);
int TXUVC_CLEAR_SERIAL_NUMBER(MyUVCControl* connection);
int TXUVC_SAVE_SETTING(MyUVCControl* connection);  // 0 when the card took it

// The main window's OSD toggle: read the state, then switch it the other way. 0 when switched.
int TXUVC_TOGGLE_OSD(MyUVCControl* connection);

namespace tarvix {
// The connection as the trace lines print it ("[%08X]"): the low 32 bits of its address.
unsigned traceId(const void* connection);
// The open guard of every operation: the connection exists and its open state is 1.
bool isOpenConnection(const MyUVCControl* connection);
}  // namespace tarvix
