#pragma once
// A recorded session played back in place of the machine: the cards of the recording's
// description are the devices listed, and their HID interfaces answer each request with the
// reply recorded for the same request, in the recorded order where the same request was made
// more than once. Nothing comes or goes while it plays (no hot-plug), so a command that waits
// for a card to restart gives up as it would with a card that does not come back.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/DeviceList.h"
#include "platform/usb/HidBackend.h"
#include "platform/usb/HidRecording.h"

namespace tarvix::emu {

class Replay final : public platform::HidBackend, public platform::DeviceListSource {
 public:
  explicit Replay(platform::HidRecording recording);
  ~Replay() override;

  // Puts the recording in place of the device list, HID and hot-plug; uninstall() (or the
  // destructor) puts the machine's back.
  void install();
  void uninstall();

  bool listDevices(std::vector<platform::DeviceListEntry>& out) override;
  platform::HidDeviceNode* enumerate(uint16_t vendorId, uint16_t productId) override;
  platform::HidDevice* openPath(const char* path) override;
  void close(platform::HidDevice* device) override;
  std::string lastError() const override;
  // No other program can reach a recording: a file of its own to lock.
  std::string writerLockFile(const std::string& path) override;

  // The recorded reply to a request: the result, and for an input report the bytes. -1 when
  // the recording holds no such request.
  int answer(platform::ExchangeKind kind, const uint8_t* sent, size_t length, uint8_t* replyTo);

  // A HID interface of the description.
  struct Interface {
    platform::HidDeviceNode node;
    std::string manufacturer, product;
  };

 private:
  platform::HidRecording recording_;
  std::vector<platform::DeviceListEntry> devices_;
  std::vector<Interface> interfaces_;
  std::string lockFile_;
  std::mutex mutex_;
  size_t next_ = 0;  // where the search for the next answer begins
  bool installed_ = false;
};

}  // namespace tarvix::emu
