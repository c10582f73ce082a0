/*
 * Lists capture devices through GStreamer's device monitor as DeviceEntry values. Each carries a
 * name, a path, whether it sits on USB, its USB port and a function that creates the capture
 * filter on demand. probe reads each device's provider properties and sorts the devices by path in
 * numeric order. list picks the device class and the naming for each category; for KsCapture, USB
 * sound inputs get a numbered suffix per card. One SystemSource instance is shared by every
 * caller.
 */
#include "platform/media/SystemDeviceSource.h"

#include <gst/gst.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/text.h"
#include "platform/media/DeviceCaptureFilter.h"
#include "platform/media/MediaRuntime.h"
#include "platform/usb/UsbParent.h"

namespace tarvix::media {
namespace {

struct FoundDevice {
  GstDevice* device;  // owned
  std::string name;
  std::string path;
  bool usb;
  std::string usbPort;
};

// Empty when the structure is null or the key is missing or not a string.
std::string property(const GstStructure* props, const char* key) {
  const char* v = props ? gst_structure_get_string(props, key) : nullptr;
  return v ? v : "";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An ALSA card number, which the ALSA provider gives as an integer and sound servers as text.
int cardNumber(const GstStructure* props, const char* key) {
  if (!props || !gst_structure_has_field(props, key)) return -1;
  int number = -1;
  if (gst_structure_get_int(props, key, &number)) return number;
  const std::string text = property(props, key);
  // E.g. "2" gives 2, while "hw:2" or an empty string gives -1.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(text.c_str());
}

// The USB device above a capture function, from whatever the provider tells of it.
std::string usbPortOf(const GstStructure* props, bool video) {
  using platform::usbPortOfDeviceNode;
  using platform::usbPortOfSoundCard;
  using platform::usbPortOfSysfsPath;
  // Sysfs paths are tried first, then the device node for video or the ALSA card number for audio.
  std::string port = usbPortOfSysfsPath(property(props, "sysfs.path"));
  if (port.empty()) port = usbPortOfSysfsPath(property(props, "device.sysfs.path"));
  if (video) {
    if (port.empty()) port = usbPortOfDeviceNode(property(props, "device.path"));
    if (port.empty()) port = usbPortOfDeviceNode(property(props, "api.v4l2.path"));
  } else {
    if (port.empty()) port = usbPortOfSoundCard(cardNumber(props, "alsa.card"));
    if (port.empty()) port = usbPortOfSoundCard(cardNumber(props, "api.alsa.card"));
  }
  return port;
}

}  // namespace

// Runs of any length (a USB serial number in a sound server's node name can be long) compare
// without conversion.
bool devicePathLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      while (i + 1 < a.size() && a[i] == '0' && isDigit(a[i + 1])) ++i;
      while (j + 1 < b.size() && b[j] == '0' && isDigit(b[j + 1])) ++j;
      size_t ie = i, je = j;
      while (ie < a.size() && isDigit(a[ie])) ++ie;
      while (je < b.size() && isDigit(b[je])) ++je;
      // A longer run is a larger number, so e.g. "video10" sorts after "video2" with no conversion
      // that could overflow.
      if (ie - i != je - j) return ie - i < je - j;
      const int order = a.compare(i, ie - i, b, j, je - j);
      if (order != 0) return order < 0;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // With one string used up, the shorter remaining tail sorts first; e.g. "video02" and "video2"
  // end equal, so neither is less.
  return a.size() - i < b.size() - j;
}

namespace {

std::vector<FoundDevice> probe(const char* deviceClass, bool video) {
  ensureMediaRuntime();
  std::vector<FoundDevice> found;
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, deviceClass, nullptr);
  GList* devices = gst_device_monitor_get_devices(monitor);
  for (GList* l = devices; l; l = l->next) {
    GstDevice* device = GST_DEVICE(l->data);
    GstStructure* props = gst_device_get_properties(device);
    // The USB port is read from the properties before they are freed below.
    FoundDevice d{device, {}, {}, false, usbPortOf(props, video)};
    if (video) {
      // The V4L2 card name; uvcvideo fills it with the USB product string.
      d.name = property(props, "v4l2.device.card");
      d.path = property(props, "device.path");
      // USB when bus_info starts with "usb-" or device.bus says usb.
      d.usb = property(props, "v4l2.device.bus_info").rfind("usb-", 0) == 0 ||
              property(props, "device.bus") == "usb";
    } else {
      // snd-usb-audio names the card after the USB product string as well.
      d.name = property(props, "alsa.card_name");
      if (d.name.empty()) d.name = property(props, "api.alsa.card.name");
      d.path = property(props, "device.string");
      if (d.path.empty()) d.path = property(props, "node.name");
      d.usb = property(props, "device.bus") == "usb";
    }
    gchar* display = gst_device_get_display_name(device);
    // The display name fills whichever of name and path is still empty.
    if (d.name.empty() && display) d.name = display;
    if (d.path.empty() && display) d.path = display;
    g_free(display);
    if (props) gst_structure_free(props);
    found.push_back(d);
  }
  // Only the list is freed; each device's reference now lives in `found` and the caller must unref
  // it.
  g_list_free(devices);  // the references moved into `found`
  gst_object_unref(monitor);
  // stable_sort keeps the monitor's order for equal paths.
  std::stable_sort(found.begin(), found.end(),
                   [](const FoundDevice& a, const FoundDevice& b) { return devicePathLess(a.path, b.path); });
  return found;
}

std::function<FilterRef()> binder(GstDevice* device, bool video) {
  // The function holds its own reference, released when the last copy of the function goes; each
  // call creates a new element.
  gst_object_ref(device);
  std::shared_ptr<GstDevice> held(device, [](GstDevice* d) { gst_object_unref(d); });
  return [held, video]() -> FilterRef {
    return DeviceCaptureFilter::create(gst_device_create_element(held.get(), nullptr), video);
  };
}

std::string audioDescription(GstDevice* device) {
  gchar* display = gst_device_get_display_name(device);
  std::string s = display ? display : "";
  g_free(display);
  return s;
}

class SystemSource : public DeviceSource {
 public:
  std::vector<DeviceEntry> list(DeviceCategory category) override {
    std::vector<DeviceEntry> entries;
    if (category == DeviceCategory::VideoInputDevice) {
      for (FoundDevice& d : probe("Video/Source", true)) {
        entries.push_back({fromUtf8(d.name), true, d.path, d.usb, binder(d.device, true), d.usbPort});
        // Safe to drop the probe's reference because binder took its own.
        gst_object_unref(d.device);
      }
    } else if (category == DeviceCategory::AudioInputDevice) {
      for (FoundDevice& d : probe("Audio/Source", false)) {
        entries.push_back({fromUtf8(audioDescription(d.device)), true, d.path, d.usb,
                           binder(d.device, false), d.usbPort});
        gst_object_unref(d.device);
      }
    } else if (category == DeviceCategory::KsCapture) {
      std::map<std::string, int> seen;
      for (FoundDevice& d : probe("Audio/Source", false)) {
        std::wstring name = fromUtf8(d.name);
        // `seen` counts per card name, so a card's first USB input gets "(#01)" and its second
        // "(#02)".
        if (d.usb) name = analogWaveInName(name, seen[d.name]++);
        entries.push_back({name, true, d.path, d.usb, binder(d.device, false), d.usbPort});
        gst_object_unref(d.device);
      }
    }
    return entries;
  }
};

}  // namespace

std::wstring analogWaveInName(const std::wstring& cardName, int ordinal) {
  wchar_t suffix[48];
  // E.g. ordinal 0 gives ", Analog WaveIn (#01)"; %02d keeps two digits up to 99.
  std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L", Analog WaveIn (#%02d)", ordinal + 1);
  return cardName + suffix;
}

std::shared_ptr<DeviceSource> systemDeviceSource() {
  // A function-local static, created once on first call; C++ makes that initialisation
  // thread-safe.
  static std::shared_ptr<DeviceSource> source = std::make_shared<SystemSource>();
  return source;
}

}  // namespace tarvix::media
