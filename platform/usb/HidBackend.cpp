#include "platform/usb/HidBackend.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <hidapi/hidapi.h>

#include "common/UniqueFd.h"
#include "common/text.h"
#include "platform/usb/UsbParent.h"

namespace tarvix::platform {
namespace {

class RealHidDevice final : public HidDevice {
 public:
  RealHidDevice(hid_device* d, std::string path) : dev_(d), path_(std::move(path)) {}
  hid_device* raw() const { return dev_; }

  int sendOutputReport(const uint8_t* data, size_t length) override {
#if defined(HID_API_VERSION) && HID_API_VERSION >= HID_API_MAKE_VERSION(0, 15, 0)
    return hid_send_output_report(dev_, data, length);
#else
    // hidraw sends an output report as SET_REPORT(Output) on the control pipe when the
    // interface has no interrupt OUT endpoint, which is the case for these devices.
    return hid_write(dev_, data, length);
#endif
  }
  int getInputReport(uint8_t* data, size_t length) override {
    return hid_get_input_report(dev_, data, length);
  }
  int sendFeatureReport(const uint8_t* data, size_t length) override {
    return hid_send_feature_report(dev_, data, length);
  }
  // The strings the enumeration listed, found from the node's path: hidapi looks for them from
  // the open handle, which some sandboxes and test beds do not let it trace back to sysfs.
  int getProductString(wchar_t* text, size_t maxChars) override {
    std::string manufacturer, product;
    if (usbStringsOfDeviceNode(path_, manufacturer, product) && !product.empty()) {
      copyWide(text, maxChars, fromUtf8(product));
      return 0;
    }
    return hid_get_product_string(dev_, text, maxChars);
  }
  int getManufacturerString(wchar_t* text, size_t maxChars) override {
    std::string manufacturer, product;
    if (usbStringsOfDeviceNode(path_, manufacturer, product) && !manufacturer.empty()) {
      copyWide(text, maxChars, fromUtf8(manufacturer));
      return 0;
    }
    return hid_get_manufacturer_string(dev_, text, maxChars);
  }
  std::string lastError() const override {
    const wchar_t* why = hid_error(dev_);
    return why ? toUtf8(why) : std::string();
  }

 private:
  hid_device* dev_;
  std::string path_;
};

// Why hid_open_path failed, found again step by step: hidapi keeps the reason only as text, and
// not always that. Said as the system says it ("Permission denied", "No such file or
// directory") so that callers can tell the cases apart.
std::string whyNotOpened(const char* path) {
  if (!path) return "no path";
  UniqueFd fd(::open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::strerror(errno);
  int size = 0;
  if (::ioctl(fd.get(), HIDIOCGRDESCSIZE, &size) < 0)
    return std::string("not a HID device: ") + std::strerror(errno);
  const wchar_t* reason = hid_error(nullptr);
  return reason && *reason ? toUtf8(reason) : "cannot open HID interface";
}

class RealHidBackend final : public HidBackend {
 public:
  RealHidBackend() { hid_init(); }
  ~RealHidBackend() override { hid_exit(); }

  HidDeviceNode* enumerate(uint16_t vendorId, uint16_t productId) override {
    hid_device_info* list = hid_enumerate(vendorId, productId);
    HidDeviceNode* head = nullptr;
    HidDeviceNode** tail = &head;
    for (hid_device_info* d = list; d; d = d->next) {
      auto* node = new HidDeviceNode;
      node->path = d->path ? d->path : "";
      node->vendorId = d->vendor_id;
      node->productId = d->product_id;
      if (d->serial_number) node->serialNumber = d->serial_number;
      if (d->manufacturer_string) node->manufacturer = d->manufacturer_string;
      if (d->product_string) node->product = d->product_string;
      node->interfaceNumber = d->interface_number;
      node->usbPort = usbPortOfDeviceNode(node->path);
      *tail = node;
      tail = &node->next;
    }
    hid_free_enumeration(list);
    return head;
  }

  HidDevice* openPath(const char* path) override {
    hid_device* d = hid_open_path(path);
    std::lock_guard lock(errorMutex_);
    if (!d) {
      lastError_ = std::string(path ? path : "(null)") + ": " + whyNotOpened(path);
      return nullptr;
    }
    lastError_.clear();
    return new RealHidDevice(d, path);
  }

  void close(HidDevice* device) override {
    auto* real = static_cast<RealHidDevice*>(device);
    if (!real) return;
    hid_close(real->raw());
    delete real;
  }

  std::string lastError() const override {
    std::lock_guard lock(errorMutex_);
    return lastError_;
  }

 private:
  mutable std::mutex errorMutex_;
  std::string lastError_;
};

std::atomic<HidBackend*> installed{nullptr};

}  // namespace

void HidBackend::freeEnumeration(HidDeviceNode* list) {
  while (list) {
    HidDeviceNode* next = list->next;
    delete list;
    list = next;
  }
}

HidBackend& realHidBackend() {
  static RealHidBackend backend;
  return backend;
}

HidBackend& hidBackend() {
  HidBackend* b = installed.load(std::memory_order_acquire);
  return b ? *b : realHidBackend();
}

void setHidBackend(HidBackend* backend) { installed.store(backend, std::memory_order_release); }

}  // namespace tarvix::platform
