#pragma once
// libudev objects owned as unique_ptr: each released with its own unref.

#include <memory>

#include <libudev.h>

namespace tarvix::platform {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

}  // namespace tarvix::platform
