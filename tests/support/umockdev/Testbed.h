#pragma once
// A umockdev testbed for the test process and the programs it starts: a /sys and /dev of its
// own, where the real platform layer (libudev, hidapi over hidraw) finds the cards described.
// Each card's hidraw node is answered by the emulator's device model (controller, flash, EDID
// memories), so the unmodified tarvixctl talks to a card it cannot tell from a real one; each
// video node answers a capture framework's discovery as uvcvideo does.
//
// The test process must run under umockdev-wrapper (the build arranges it): the programs it
// starts inherit the preload, and uevents are sent from the process that owns the testbed.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/umockdev/MockedCards.h"

namespace tarvix::emu {
class EmulatedDevice;
}

namespace tarvix::test {

class Testbed {
 public:
  Testbed();
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  // False, with the reason, when this process is not inside umockdev's preload.
  static bool available(std::string& why);

  // Adds devices in umockdev's text format; false (and a test failure) when it is refused.
  bool add(const std::string& description);
  // Adds a card, its hubs as needed (the root hub on first use), and a device model answering
  // on its hidraw node: `device`, or a new one. The model, for tests to look into.
  std::shared_ptr<emu::EmulatedDevice> addCard(const CardLayout& card,
                                               std::shared_ptr<emu::EmulatedDevice> device = {});
  // Adds the HID interface of a card already there (added with hidraw -1 but otherwise the
  // same layout), as when the hid driver binds after the USB device was announced.
  void addHidInterface(const CardLayout& card, std::shared_ptr<emu::EmulatedDevice> device);
  // From now on, whenever `device` leaves the bus (a reset, a transfer-mode change) its card
  // is unplugged here, and plugged back with new node numbers when the device returns.
  void followBus(const CardLayout& card, std::shared_ptr<emu::EmulatedDevice> device);
  // Sends a uevent for the device at `syspath` (children first is the caller's business).
  void uevent(const std::string& syspath, const char* action);
  // Unplugs the USB device at `port` (a card, a mouse): remove uevents, children first, then
  // its nodes, their models and its sysfs entries go. Nodes may not be used again: plug a card
  // back with new node numbers, as the kernel would give it.
  void unplug(const std::string& port);
  // How often the card's video node was opened so far (it answers discovery as uvcvideo does,
  // and offers no streaming); nullptr for a card without one.
  std::shared_ptr<const std::atomic<int>> videoOpens(const CardLayout& card);

  std::string root() const;

 private:
  void attachModel(const CardLayout& card, std::shared_ptr<emu::EmulatedDevice> device);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvix::test
