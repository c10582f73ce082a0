#include <QVariant>
#include <QWidget>

#include "app/DialogTemplate.h"

namespace tarvix::app {
namespace {

using K = ControlKind;

// Main window. Its push buttons are placed again in pixels by the window.
constexpr TemplateItem kItems102[] = {
    {1027, K::Static, 15, 167, 370, 204, "", 0},
    {33001, K::RadioButton, 13, 124, 29, 12, "HDMI", kGroupStart | kDisabled},
    {33002, K::RadioButton, 46, 124, 29, 12, "SDI", kDisabled},
    {36001, K::RadioButton, 83, 124, 27, 12, "HDMI", kGroupStart},
    {36002, K::RadioButton, 119, 124, 34, 12, "Line-in", 0},
    {36003, K::RadioButton, 182, 124, 59, 12, "HDMI + Line-In", 0},
    {36004, K::RadioButton, 156, 124, 23, 12, "Mic", 0},
    {36005, K::RadioButton, 244, 124, 50, 12, "HDMI + Mic", 0},
    {31001, K::RadioButton, 309, 124, 55, 12, "Isochronous", kGroupStart},
    {31002, K::RadioButton, 364, 124, 31, 12, "Bulk", 0},
    {1003, K::Static, 127, 47, 65, 9, "Firmware Version", 0},
    {1005, K::Static, 196, 47, 56, 9, ": 00.00.00.00", kNotify},
    {1015, K::Static, 255, 31, 65, 9, "Device Name", 0},
    {1008, K::Static, 328, 31, 65, 9, ": Unknown", kNotify},
    {1002, K::Static, 127, 31, 65, 9, "Manufacturer", 0},
    {1009, K::Static, 196, 31, 56, 9, ": Unknown", 0},
    {1004, K::Static, 127, 63, 65, 9, "Signal Status", 0},
    {1014, K::Static, 196, 63, 56, 9, ": No Signal", 0},
    {1020, K::Static, 255, 78, 65, 9, "HDCP Status", 0},
    {1017, K::Static, 328, 78, 65, 9, ": No", 0},
    {1006, K::Static, 127, 78, 65, 9, "Resolution", 0},
    {1019, K::Static, 196, 78, 56, 9, ": No Signal", 0},
    {1022, K::Static, 255, 94, 65, 9, "Frame Rate", 0},
    {1021, K::Static, 328, 94, 65, 9, ": No Signal", 0},
    {1011, K::Static, 255, 63, 65, 9, "Vendor & Product ID", 0},
    {1010, K::Static, 328, 63, 65, 9, ": No Signal", 0},
    {1024, K::Static, 127, 94, 65, 9, "Audio Sample Rate", 0},
    {1029, K::Static, 196, 94, 56, 9, ": No Signal", 0},
    {1044, K::Picture, 14, 41, 11, 9, "", 0},
    {1045, K::Picture, 14, 41, 11, 9, "", 0},
    {1046, K::PushButton, 16, 148, 50, 14, "", kTabStop},
    {1047, K::PushButton, 66, 148, 50, 14, "", kTabStop},
    {1048, K::PushButton, 119, 148, 50, 14, "", kTabStop},
    {1049, K::PushButton, 166, 148, 50, 14, "", kTabStop},
    {1071, K::PushButton, 216, 148, 50, 14, "", kTabStop},
    {1072, K::PushButton, 426, 148, 50, 14, "", kTabStop},
    {1007, K::Static, 255, 47, 65, 9, "FPGA Version", 0},
    {1013, K::Static, 328, 47, 65, 9, ": 00", kNotify},
    {31003, K::RadioButton, 61, 146, 31, 12, "UVC 1", kGroupStart | kDisabled},
    {31004, K::RadioButton, 95, 146, 30, 12, "UVC 2", kDisabled},
    {31005, K::RadioButton, 126, 146, 30, 12, "UVC 3", 0},
    {31006, K::RadioButton, 163, 146, 30, 12, "UVC 4", 0},
};

constexpr DialogTemplate kTemplate102{102, "Calibri", 11, 400, false, 485, 383, kItems102};

}  // namespace

const DialogTemplate* findDialogTemplate(int id) {
  switch (id) {
    case 102:
      return &kTemplate102;
    default:
      return nullptr;
  }
}

QWidget* templateControl(const QWidget* window, int id) {
  if (!window) return nullptr;
  for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->property("controlId").toInt() == id) return child;
  }
  return nullptr;
}

}  // namespace tarvix::app
