/*
 * Holds the layouts of the main, maintenance and options windows as constant tables, and hands
 * them out by template number. Each item gives a control id, its kind, its position and size (x,
 * y, width, height), a caption and style flags. Each template adds its number, a font and the
 * window's size. A radio button flagged kGroupStart begins a new group, and the buttons that
 * follow it up to the next start are exclusive within it. Captions and frames keep their bare
 * template numbers, because the program never addresses them.
 */
#include "app/DialogTemplates.h"

#include "app/CMyAdvancedDlg.h"
#include "app/CMyTarvixDlg.h"
#include "app/MyAdvancedOptionsDlg.h"

namespace tarvix::app {
namespace {

using K = ControlKind;

// Main window. Its push buttons are placed again in pixels by the window. Ids the program
// addresses by name; the captions keep their template numbers.
constexpr TemplateItem kItems102[] = {
    {IDC_PREVIEW, K::Static, 15, 167, 370, 204, "", 0},
    {IDC_VIDEO_HDMI, K::RadioButton, 13, 124, 29, 12, "HDMI", kGroupStart | kDisabled},
    {IDC_VIDEO_SDI, K::RadioButton, 46, 124, 29, 12, "SDI", kDisabled},
    {IDC_AUDIO_EMBEDDED, K::RadioButton, 83, 124, 27, 12, "HDMI", kGroupStart},
    {IDC_AUDIO_LINE_IN, K::RadioButton, 119, 124, 34, 12, "Line-in", 0},
    {IDC_AUDIO_EMBEDDED_LINE_IN, K::RadioButton, 182, 124, 59, 12, "HDMI + Line-In", 0},
    {IDC_AUDIO_MIC, K::RadioButton, 156, 124, 23, 12, "Mic", 0},
    {IDC_AUDIO_EMBEDDED_MIC, K::RadioButton, 244, 124, 50, 12, "HDMI + Mic", 0},
    {IDC_ISOCHRONOUS, K::RadioButton, 309, 124, 55, 12, "Isochronous", kGroupStart},
    {IDC_BULK, K::RadioButton, 364, 124, 31, 12, "Bulk", 0},
    {1003, K::Static, 127, 47, 65, 9, "Firmware Version", 0},
    {IDC_FIRMWARE_VERSION, K::Static, 196, 47, 56, 9, ": 00.00.00.00", kNotify},
    {1015, K::Static, 255, 31, 65, 9, "Device Name", 0},
    {IDC_DEVICE_NAME, K::Static, 328, 31, 65, 9, ": Unknown", kNotify},
    {1002, K::Static, 127, 31, 65, 9, "Manufacturer", 0},
    {IDC_MANUFACTURER, K::Static, 196, 31, 56, 9, ": Unknown", 0},
    {1004, K::Static, 127, 63, 65, 9, "Signal Status", 0},
    {IDC_SIGNAL_STATUS, K::Static, 196, 63, 56, 9, ": No Signal", 0},
    {1020, K::Static, 255, 78, 65, 9, "HDCP Status", 0},
    {IDC_HDCP_STATUS, K::Static, 328, 78, 65, 9, ": No", 0},
    {1006, K::Static, 127, 78, 65, 9, "Resolution", 0},
    {IDC_RESOLUTION, K::Static, 196, 78, 56, 9, ": No Signal", 0},
    {1022, K::Static, 255, 94, 65, 9, "Frame Rate", 0},
    {IDC_FRAME_RATE, K::Static, 328, 94, 65, 9, ": No Signal", 0},
    {1011, K::Static, 255, 63, 65, 9, "Vendor & Product ID", 0},
    {IDC_VENDOR_PRODUCT_ID, K::Static, 328, 63, 65, 9, ": No Signal", 0},
    {1024, K::Static, 127, 94, 65, 9, "Audio Sample Rate", 0},
    {IDC_AUDIO_SAMPLE_RATE, K::Static, 196, 94, 56, 9, ": No Signal", 0},
    {IDC_PICTURE_HDMI, K::Picture, 14, 41, 11, 9, "", 0},
    {IDC_PICTURE_SDI, K::Picture, 14, 41, 11, 9, "", 0},
    {IDC_MINIMISE, K::PushButton, 16, 148, 50, 14, "", kTabStop},
    {IDC_CLOSE, K::PushButton, 66, 148, 50, 14, "", kTabStop},
    {IDC_RESET_DEVICE, K::PushButton, 119, 148, 50, 14, "", kTabStop},
    {IDC_UPDATE_FIRMWARE, K::PushButton, 166, 148, 50, 14, "", kTabStop},
    {IDC_OSD, K::PushButton, 216, 148, 50, 14, "", kTabStop},
    {IDC_SAVE_SETTING, K::PushButton, 426, 148, 50, 14, "", kTabStop},
    {1007, K::Static, 255, 47, 65, 9, "FPGA Version", 0},
    {IDC_FPGA_VERSION, K::Static, 328, 47, 65, 9, ": 00", kNotify},
    {IDC_UVC1, K::RadioButton, 61, 146, 31, 12, "UVC 1", kGroupStart | kDisabled},
    {IDC_UVC1 + 1, K::RadioButton, 95, 146, 30, 12, "UVC 2", kDisabled},
    {IDC_UVC1 + 2, K::RadioButton, 129, 146, 30, 12, "UVC 3", 0},
    {IDC_UVC1 + 3, K::RadioButton, 163, 146, 30, 12, "UVC 4", 0},
};

// Main window, 485 by 383. Its radio groups are video source (HDMI and SDI, both disabled), audio
// input (five choices), transfer mode (isochronous or bulk) and the four UVC buttons, of which the
// first two start disabled. The HDMI and SDI pictures share one rectangle. The push buttons have
// no captions, since the window draws and places them itself. Only the firmware, device name and
// FPGA value fields carry kNotify. The preview spans x 15 to 385 and y 167 to 371.
constexpr DialogTemplate kTemplate102{102, "Calibri", 11, 400, false, 485, 383, kItems102};


// Maintenance window: I2C tool, firmware update, EDID files, EDID read-out, progress. Its image
// buttons are placed again in pixels by the window.
constexpr TemplateItem kItems103[] = {
    {1028, K::Static, 10, 36, 56, 8, "Device Address :", 0},
    {IDC_I2C_DEVICE, K::Edit, 68, 35, 30, 9, "", kTabStop},
    {1030, K::Static, 108, 36, 60, 8, "Register Address :", 0},
    {IDC_I2C_REGISTER, K::Edit, 170, 35, 30, 9, "", kTabStop},
    {1031, K::Static, 210, 36, 35, 8, "# bytes :", 0},
    {IDC_I2C_COUNT, K::Edit, 248, 35, 25, 9, "", kTabStop},
    {1032, K::Static, 10, 50, 56, 8, "Read Data :", 0},
    {IDC_I2C_READ_DATA, K::Edit, 68, 49, 300, 9, "", kReadOnly},
    {1034, K::Static, 10, 64, 56, 8, "Write Data :", 0},
    {IDC_I2C_WRITE_DATA, K::Edit, 68, 63, 300, 9, "", kTabStop},
    {1041, K::Static, 10, 94, 60, 8, "Select Image File :", 0},
    {IDC_IMAGE_PATH, K::Edit, 72, 93, 280, 9, "", kReadOnly},
    {1038, K::Static, 10, 126, 60, 8, "HDMI EDID File :", 0},
    {IDC_EDID_PATH_HDMI, K::Edit, 72, 125, 280, 9, "", kReadOnly},
    {1039, K::Static, 10, 140, 60, 8, "VGA EDID File :", 0},
    {IDC_EDID_PATH_HDMI + 1, K::Edit, 72, 140, 280, 9, "", kReadOnly},
    {1040, K::Static, 10, 155, 60, 8, "DVI EDID File :", 0},
    {IDC_EDID_PATH_HDMI + 2, K::Edit, 72, 154, 280, 9, "", kReadOnly},
    {IDC_EDID_SOURCE_HDMI, K::RadioButton, 10, 182, 35, 9, "HDMI", kGroupStart},
    {IDC_EDID_SOURCE_HDMI + 1, K::RadioButton, 48, 182, 30, 9, "VGA", 0},
    {IDC_EDID_SOURCE_HDMI + 2, K::RadioButton, 80, 182, 30, 9, "DVI", 0},
    {IDC_OUTPUT, K::ReadOnlyEdit, 10, 196, 380, 84, "", kMultiLine | kReadOnly},
    {IDC_PROGRESS, K::Progress, 10, 295, 380, 12, "", 0},
    {IDC_ADV_MINIMISE, K::PushButton, 384, 0, 8, 7, "", kTabStop},
    {IDC_BACK, K::PushButton, 392, 0, 8, 7, "", kTabStop},
    {IDC_I2C_READ, K::PushButton, 372, 48, 12, 11, "", kTabStop},
    {IDC_I2C_WRITE, K::PushButton, 372, 62, 12, 11, "", kTabStop},
    {IDC_BROWSE_IMAGE, K::PushButton, 358, 92, 12, 11, "", kTabStop},
    {IDC_START_UPDATE, K::PushButton, 372, 92, 12, 11, "", kTabStop},
    {IDC_BROWSE_IMAGE + 1, K::PushButton, 358, 124, 12, 11, "", kTabStop},
    {IDC_WRITE_EDID_HDMI, K::PushButton, 372, 124, 12, 11, "", kTabStop},
    {IDC_BROWSE_IMAGE + 2, K::PushButton, 358, 139, 12, 11, "", kTabStop},
    {IDC_WRITE_EDID_HDMI + 1, K::PushButton, 372, 139, 12, 11, "", kTabStop},
    {IDC_BROWSE_IMAGE + 3, K::PushButton, 358, 153, 12, 11, "", kTabStop},
    {IDC_WRITE_EDID_HDMI + 2, K::PushButton, 372, 153, 12, 11, "", kTabStop},
    {IDC_READ_EDID, K::PushButton, 372, 181, 12, 11, "", kTabStop},
};

// Maintenance window, 400 by 316. The HDMI, VGA and DVI rows use consecutive ids from one base
// (EDID path edit, source radio, write button at base plus 0 to 2), so code can reach a row by
// offset. Browse buttons run from IDC_BROWSE_IMAGE for the firmware image to plus 3 for the DVI
// file. The minimise and back buttons are 8 by 7 in the top right corner, ending at the window's
// right edge of 400.
constexpr DialogTemplate kTemplate103{103, "Calibri", 11, 400, false, 400, 316, kItems103};

// Options window: capture names and serial number.
constexpr TemplateItem kItems141[] = {
    {20001, K::Group, 7, 4, 236, 100, "Change Capture Filter Name", 0},
    {20002, K::Static, 14, 20, 110, 9, "Set Video Capture Filter Name", 0},
    {IDC_VIDEO_NAME, K::Edit, 126, 18, 80, 12, "", kTabStop},
    {IDC_SET_VIDEO_NAME, K::TextButton, 210, 18, 28, 12, "Set", kTabStop},
    {20003, K::Static, 14, 36, 110, 9, "Set Audio Capture Filter Name", 0},
    {IDC_AUDIO_NAME, K::Edit, 126, 34, 80, 12, "", kTabStop},
    {IDC_SET_AUDIO_NAME, K::TextButton, 210, 34, 28, 12, "Set", kTabStop},
    {20004, K::Static, 14, 52, 110, 9, "Clear Video Capture name", 0},
    {IDC_CLEAR_VIDEO_NAME, K::TextButton, 210, 50, 28, 12, "Clear", kTabStop},
    {20005, K::Static, 14, 68, 110, 9, "Clear Audio Capture name", 0},
    {IDC_CLEAR_AUDIO_NAME, K::TextButton, 210, 66, 28, 12, "Clear", kTabStop},
    {20006, K::Static, 14, 84, 160, 9, "To Write the Updated Filter Name to Flash", 0},
    {IDC_WRITE_NAMES, K::TextButton, 210, 82, 28, 12, "Write", kTabStop},
    {20007, K::Group, 7, 108, 236, 50, "Change Serial Number", 0},
    {20008, K::Static, 14, 124, 110, 9, "Set Serial Number", 0},
    {IDC_SERIAL, K::Edit, 126, 122, 80, 12, "", kTabStop},
    {IDC_SET_SERIAL, K::TextButton, 210, 122, 28, 12, "Set", kTabStop},
    {20009, K::Static, 14, 140, 110, 9, "Clear Serial Number", 0},
    {IDC_CLEAR_SERIAL, K::TextButton, 210, 138, 28, 12, "Clear", kTabStop},
};

// Options window, 250 by 164. Two group frames separate the capture-name settings from the
// serial-number settings. Unlike the image buttons of the other windows, its buttons are text
// buttons with their own captions.
constexpr DialogTemplate kTemplate141{141, "Calibri", 11, 400, false, 250, 164, kItems141};

}  // namespace

// The pointer refers to a static table that lives for the whole program, so callers may keep it.
// Any number other than 102, 103 or 141 yields nullptr, which the caller must check.
const DialogTemplate* findDialogTemplate(int id) {
  switch (id) {
    case 102:
      return &kTemplate102;
    case 103:
      return &kTemplate103;
    case 141:
      return &kTemplate141;
    default:
      // An unknown template number is not an error here; the caller decides what to do with
      // nullptr.
      return nullptr;
  }
}

}  // namespace tarvix::app
