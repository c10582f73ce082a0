#pragma once
// A recording of one tarvixctl run on real hardware, for a bug report: the description of the
// cards as sysfs presents them (umockdev's text format, so that umockdev-run can load it too)
// and every HID exchange in order. A replay answers each request with the reply recorded for
// the same request, so a user's problem can be looked at without the user's hardware.
//
// The file:
//   # tarvix recording 1
//   # command: status
//   [description]
//   P: /devices/... (umockdev's format, as umockdev-record writes it)
//   [exchanges]
//   <microseconds since start> output|feature|input <sent hex> = <result> [<received hex>]

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/usb/HidBackend.h"

namespace tarvix::platform {

enum class ExchangeKind { Output, Feature, Input };

struct HidExchange {
  int64_t atUs = 0;
  ExchangeKind kind = ExchangeKind::Output;
  std::vector<uint8_t> sent;      // the buffer handed to the device (report id first)
  int result = -1;                // what the call returned
  std::vector<uint8_t> received;  // input reports: what came back
};

struct HidRecording {
  std::string command;
  std::string description;
  std::vector<HidExchange> exchanges;
};

std::string formatRecording(const HidRecording& recording);
// nullopt with `error` (the line and what is wrong with it) when the text is not a recording.
std::optional<HidRecording> parseRecording(std::string_view text, std::string& error);

// Replaces every occurrence of `secret` (a serial number) in the description and in the bytes
// of the exchanges by as many 'X'.
void maskText(HidRecording& recording, const std::string& secret);

// The USB devices with these sysfs paths, their parents and everything below them, in
// umockdev's format: from umockdev-record when it is installed, else written from udev.
std::string describeUsbDevices(const std::vector<std::string>& syspaths);

// Forwards to another backend and keeps every exchange. Any thread.
class RecordingHidBackend final : public HidBackend {
 public:
  explicit RecordingHidBackend(HidBackend& inner);
  HidDeviceNode* enumerate(uint16_t vendorId, uint16_t productId) override;
  void freeEnumeration(HidDeviceNode* list) override;
  HidDevice* openPath(const char* path) override;
  void close(HidDevice* device) override;
  std::string lastError() const override;
  std::string writerLockFile(const std::string& path) override;

  std::vector<HidExchange> exchanges() const;
  void add(HidExchange exchange);

 private:
  HidBackend& inner_;
  const int64_t startUs_;
  mutable std::mutex mutex_;
  std::vector<HidExchange> exchanges_;
};

}  // namespace tarvix::platform
