/*
 * Runs USB transfers through libusb-1.0 on devices to which no kernel driver is bound.
 * RealUsbBackend lists such devices by vendor, checking sysfs for bound drivers by port path, and
 * opens one by bus and address into a RealUsbDevice. The device starts RealUsbTransfer objects and
 * keeps the live ones in a set so that abort() can cancel them by endpoint, and each transfer
 * leaves that set when destroyed, so the device must outlive its transfers. libusb events are
 * pumped only inside wait() and the transfer destructor. usbBackend() returns an installed
 * replacement when there is one, else the libusb backend.
 */
#include "platform/usb/UsbBackend.h"

#include <dirent.h>
#include <libusb.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

namespace tarvix::platform {
namespace {

// Bus 1 with ports 2 then 3 gives "1-2.3"; a zero or negative count from libusb gives the root-hub
// form "1-0".
std::string portPathOf(libusb_device* dev) {
  uint8_t ports[8];
  const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
  std::string path = std::to_string(libusb_get_bus_number(dev));
  if (n <= 0) return path + "-0";  // a root hub
  for (int i = 0; i < n; ++i) path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  return path;
}

// True when a kernel driver is bound to one of the device's interfaces. Access through
// usbfs (another user-space program) does not count: it is what this path uses itself.
bool kernelDriverBound(const std::string& portPath) {
  const std::string base = "/sys/bus/usb/devices/";
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return false;
  bool bound = false;
  // Interface directories are named "1-2.3:1.0"; the colon keeps 1-2.3 from also matching the
  // interfaces of 1-2.30.
  const std::string prefix = portPath + ":";
  while (dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name.substr(0, prefix.size()) != prefix) continue;
    char target[256] = {};
    const std::string link = base + std::string(name) + "/driver";
    const ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
    if (len <= 0) continue;
    const std::string_view driver(target, static_cast<size_t>(len));
    // The last path component of the driver link is the driver's name; with no slash, npos + 1
    // wraps to 0 and the whole target is taken.
    const std::string_view leaf = driver.substr(driver.find_last_of('/') + 1);
    if (leaf != "usbfs") {
      bound = true;
      break;
    }
  }
  ::closedir(dir);
  return bound;
}

class RealUsbDevice;

// submit() fills and queues a libusb transfer over buffer_, wait() pumps events until the callback
// sets done_, and collect() copies the reply into the request's data and maps the status, once.
class RealUsbTransfer final : public UsbTransfer {
 public:
  RealUsbTransfer(libusb_context* ctx, RealUsbDevice* owner, const UsbTransferRequest& r)
      : ctx_(ctx), owner_(owner), request_(r) {}
  ~RealUsbTransfer() override;

  bool submit(libusb_device_handle* handle);
  bool wait(int timeoutMs) override;
  UsbTransferStatus status() const override { return status_; }
  size_t actualLength() const override { return actual_; }
  uint8_t endpoint() const { return request_.endpoint; }
  void cancel() {
    if (transfer_ && !done_) libusb_cancel_transfer(transfer_);
  }

 private:
  // Runs inside libusb event handling on the thread that pumps events; it only sets the flag that
  // wait() and the destructor watch.
  static void LIBUSB_CALL onComplete(libusb_transfer* t) {
    static_cast<RealUsbTransfer*>(t->user_data)->done_ = 1;
  }
  void collect();

  libusb_context* ctx_;
  RealUsbDevice* owner_;
  UsbTransferRequest request_;
  std::vector<uint8_t> buffer_;
  libusb_transfer* transfer_ = nullptr;
  int done_ = 0;
  bool collected_ = false;
  UsbTransferStatus status_ = UsbTransferStatus::Pending;
  size_t actual_ = 0;
};

class RealUsbDevice final : public UsbDevice {
 public:
  RealUsbDevice(libusb_context* ctx, libusb_device_handle* h, UsbDeviceAddress a, int speed)
      : ctx_(ctx), handle_(h), address_(std::move(a)), speed_(speed) {}
  ~RealUsbDevice() override { libusb_close(handle_); }

  const UsbDeviceAddress& address() const override { return address_; }
  int speed() const override { return speed_; }

  std::unique_ptr<UsbTransfer> begin(const UsbTransferRequest& request) override {
    auto t = std::make_unique<RealUsbTransfer>(ctx_, this, request);
    if (!t->submit(handle_)) return nullptr;
    // Only submitted transfers are recorded; one that failed to submit is destroyed on return, and
    // its forget() finds nothing to erase.
    live_.insert(t.get());
    return t;
  }

  bool abort(uint8_t endpoint) override {
    bool any = false;
    for (RealUsbTransfer* t : live_)
      if (t->endpoint() == endpoint) {
        // Only a request: the transfer reads Cancelled once a later wait() sees its callback and
        // collects it.
        t->cancel();
        any = true;
      }
    return any;
  }

  void forget(RealUsbTransfer* t) { live_.erase(t); }

 private:
  libusb_context* ctx_;
  libusb_device_handle* handle_;
  UsbDeviceAddress address_;
  int speed_;
  std::set<RealUsbTransfer*> live_;
};

RealUsbTransfer::~RealUsbTransfer() {
  if (transfer_) {
    // libusb owns the transfer until its callback ran; it must not be freed before.
    if (!done_) {
      libusb_cancel_transfer(transfer_);
      while (!done_) libusb_handle_events_completed(ctx_, &done_);
    }
    libusb_free_transfer(transfer_);
  }
  // Last, so that abort() can no longer reach this object through the device's live_ set.
  owner_->forget(this);
}

bool RealUsbTransfer::submit(libusb_device_handle* handle) {
  const size_t length = request_.length;
  switch (request_.type) {
    case UsbTransferType::Control: {
      if (length > 0xFFFF) return false;
      // The buffer is the eight-byte setup packet followed by the data stage: a 64-byte IN request
      // allocates 72 bytes, and the reply lands from offset 8.
      buffer_.assign(LIBUSB_CONTROL_SETUP_SIZE + length, 0);
      libusb_fill_control_setup(buffer_.data(), request_.requestType, request_.request,
                                request_.value, request_.index, static_cast<uint16_t>(length));
      if ((request_.requestType & LIBUSB_ENDPOINT_IN) == 0 && length > 0)
        std::memcpy(buffer_.data() + LIBUSB_CONTROL_SETUP_SIZE, request_.data, length);
      transfer_ = libusb_alloc_transfer(0);
      if (!transfer_) return false;
      // No time-out of libusb's own: the caller waits and aborts by its own rules.
      libusb_fill_control_transfer(transfer_, handle, buffer_.data(), onComplete, this, 0);
      break;
    }
    case UsbTransferType::Bulk:
    case UsbTransferType::Interrupt: {
      if (length > static_cast<size_t>(INT32_MAX)) return false;
      buffer_.assign(length, 0);
      if ((request_.endpoint & LIBUSB_ENDPOINT_IN) == 0 && length > 0)
        std::memcpy(buffer_.data(), request_.data, length);
      transfer_ = libusb_alloc_transfer(0);
      if (!transfer_) return false;
      if (request_.type == UsbTransferType::Bulk)
        libusb_fill_bulk_transfer(transfer_, handle, request_.endpoint, buffer_.data(),
                                  static_cast<int>(length), onComplete, this, 0);
      else
        libusb_fill_interrupt_transfer(transfer_, handle, request_.endpoint, buffer_.data(),
                                       static_cast<int>(length), onComplete, this, 0);
      break;
    }
    case UsbTransferType::Isochronous:
      return false;  // no isochronous traffic goes over this path
  }
  // transfer_ is cleared so that the destructor neither cancels nor waits for a callback that will
  // never come.
  if (libusb_submit_transfer(transfer_) != 0) {
    libusb_free_transfer(transfer_);
    transfer_ = nullptr;
    return false;
  }
  return true;
}

bool RealUsbTransfer::wait(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // Negative time-outs are clamped only to build a deadline; the negative case itself waits
  // without limit below.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  while (!done_) {
    if (timeoutMs < 0) {
      // The loop rechecks done_ because the event handled may belong to another transfer.
      libusb_handle_events_completed(ctx_, &done_);
      continue;
    }
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) break;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    // The remaining time as a timeval: 1500000 microseconds left gives 1 second and 500000
    // microseconds.
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    libusb_handle_events_timeout_completed(ctx_, &tv, &done_);
  }
  // A time-out returns false without collecting; a later wait() can still complete it.
  if (done_) collect();
  return done_ != 0;
}

void RealUsbTransfer::collect() {
  // wait() may be called again after completion; this keeps the copy and status mapping from being
  // redone.
  if (collected_) return;
  collected_ = true;
  actual_ = static_cast<size_t>(std::max(transfer_->actual_length, 0));
  const bool control = request_.type == UsbTransferType::Control;
  const bool in = control ? (request_.requestType & LIBUSB_ENDPOINT_IN) != 0
                          : (request_.endpoint & LIBUSB_ENDPOINT_IN) != 0;
  if (in && actual_ > 0 && request_.data) {
    // Never more than the caller's buffer holds; for control transfers the copy skips the setup
    // packet.
    actual_ = std::min(actual_, request_.length);
    std::memcpy(request_.data, buffer_.data() + (control ? LIBUSB_CONTROL_SETUP_SIZE : 0), actual_);
  }
  switch (transfer_->status) {
    case LIBUSB_TRANSFER_COMPLETED:
      status_ = UsbTransferStatus::Completed;
      break;
    case LIBUSB_TRANSFER_STALL:
      status_ = UsbTransferStatus::Stalled;
      break;
    case LIBUSB_TRANSFER_CANCELLED:
      status_ = UsbTransferStatus::Cancelled;
      break;
    case LIBUSB_TRANSFER_TIMED_OUT:
      status_ = UsbTransferStatus::TimedOut;
      break;
    case LIBUSB_TRANSFER_NO_DEVICE:
      status_ = UsbTransferStatus::NoDevice;
      break;
    default:
      status_ = UsbTransferStatus::Error;
      break;
  }
}

int speedCode(int libusbSpeed) {
  switch (libusbSpeed) {
    case LIBUSB_SPEED_LOW:
      return 1;
    case LIBUSB_SPEED_FULL:
      return 2;
    case LIBUSB_SPEED_HIGH:
      return 3;
    case LIBUSB_SPEED_SUPER:
    case LIBUSB_SPEED_SUPER_PLUS:
      return 4;
    default:
      return 0;
  }
}

class RealUsbBackend final : public UsbBackend {
 public:
  RealUsbBackend() {
    if (libusb_init(&ctx_) != 0) ctx_ = nullptr;
  }
  ~RealUsbBackend() override {
    if (ctx_) libusb_exit(ctx_);
  }

  std::vector<UsbDeviceAddress> listUnclaimed(uint16_t vendorId) override {
    std::vector<UsbDeviceAddress> out;
    if (!ctx_) return out;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx_, &list);
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor d{};
      if (libusb_get_device_descriptor(list[i], &d) != 0 || d.idVendor != vendorId) continue;
      UsbDeviceAddress a;
      a.bus = libusb_get_bus_number(list[i]);
      a.address = libusb_get_device_address(list[i]);
      a.vendorId = d.idVendor;
      a.productId = d.idProduct;
      a.portPath = portPathOf(list[i]);
      if (!kernelDriverBound(a.portPath)) out.push_back(std::move(a));
    }
    if (list) libusb_free_device_list(list, 1);
    // Bus first, then address: bus 1 address 9 comes before bus 2 address 3.
    std::sort(out.begin(), out.end(), [](const UsbDeviceAddress& x, const UsbDeviceAddress& y) {
      return x.bus != y.bus ? x.bus < y.bus : x.address < y.address;
    });
    return out;
  }

  std::unique_ptr<UsbDevice> open(const UsbDeviceAddress& want) override {
    // Held for the whole open, so lastError() never returns the interim text of an open still
    // searching.
    std::lock_guard lock(errorMutex_);
    if (!ctx_) {
      lastError_ = "libusb could not be initialised";
      return nullptr;
    }
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx_, &list);
    std::unique_ptr<UsbDevice> result;
    char node[64];
    // The usbfs node name serves only in messages: bus 1, address 5 gives /dev/bus/usb/001/005.
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", want.bus, want.address);
    lastError_ = std::string(node) + ": no such device";
    for (ssize_t i = 0; i < n; ++i) {
      if (libusb_get_bus_number(list[i]) != want.bus ||
          libusb_get_device_address(list[i]) != want.address)
        continue;
      libusb_device_handle* h = nullptr;
      const int rc = libusb_open(list[i], &h);
      if (rc != 0) {
        lastError_ = std::string(node) + ": " + libusb_strerror(static_cast<libusb_error>(rc));
        break;
      }
      result = std::make_unique<RealUsbDevice>(ctx_, h, want,
                                               speedCode(libusb_get_device_speed(list[i])));
      lastError_.clear();
      break;
    }
    if (list) libusb_free_device_list(list, 1);
    return result;
  }

  std::string lastError() const override {
    std::lock_guard lock(errorMutex_);
    return lastError_;
  }

 private:
  libusb_context* ctx_ = nullptr;
  mutable std::mutex errorMutex_;
  std::string lastError_;
};

// Acquire on load pairs with release on store, so a backend installed on one thread is seen fully
// built by another.
std::atomic<UsbBackend*> installed{nullptr};

}  // namespace

UsbBackend& realUsbBackend() {
  static RealUsbBackend backend;
  return backend;
}

UsbBackend& usbBackend() {
  UsbBackend* b = installed.load(std::memory_order_acquire);
  return b ? *b : realUsbBackend();
}

void setUsbBackend(UsbBackend* backend) { installed.store(backend, std::memory_order_release); }

}  // namespace tarvix::platform
