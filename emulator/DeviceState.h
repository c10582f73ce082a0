#pragma once
// Everything about one emulated device that outlives a transfer: identity, input signal,
// faults, the controller's registers, the names kept in its flash, and its presence on the
// bus. In folder mode this is the content of DIR/devN/state, a text file of key=value lines
// that people and other processes may edit; parse() therefore accepts missing and unknown
// keys and keeps the default for a value it cannot read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/DeviceTypes.h"

namespace tarvix::emu {

// The largest picture the device delivers (a frame, so twice the field height when
// interlaced) and its highest frame rate. A signal beyond them is not taken.
constexpr int kMaxSignalWidth = 4096;
constexpr int kMaxSignalHeight = 2160;
constexpr int kMaxSignalFrameRate = 240;
// True when the device can deliver `signal` (always for no signal); otherwise `why` says
// what is too large.
bool signalDeliverable(const SignalState& signal, std::string* why = nullptr);

// The wall clock in ms since 1970: off-bus times are shared between processes, so a
// monotonic clock will not do.
int64_t wallClockMs();

// Registers of the controller at I2C address 0x55 that keep a value.
struct ControllerState {
  bool isochronous = true;
  std::optional<bool> pendingIsochronous;  // written to register 0x00, taken at the next reset
  uint8_t osd = 0;                         // register 0x07: 0 off, 1 on
  uint8_t audioInput = 0;                  // register 0x08: 0..4
  // Registers 0x02, 0x03, 0x05 as last written (at boot: what the flash holds).
  std::string videoName;
  std::string audioName;
  std::string serial;
  // Written to flash by register 0x04; they become the USB identity at the next reset.
  std::string storedVideoName;  // empty: the factory product string
  std::string storedAudioName;
  std::string storedSerial;
  uint32_t settingsSaves = 0;  // times register 0x0F = 01 was written

  bool operator==(const ControllerState&) const = default;
};

struct DeviceState {
  DeviceIdentity identity;
  std::string factoryProduct = identity.product;  // product string when no name is stored
  SignalState signal;
  DeviceFaults faults;
  ControllerState controller;
  bool plugged = true;
  bool bootLoader = false;
  bool removed = false;         // set just before the device's folder is deleted
  uint64_t busEpoch = 1;        // changes whenever the device leaves the bus
  int64_t offBusUntilMs = 0;    // wall clock (ms since 1970) when a reset ends
  uint32_t resetDelayMs = 300;  // time off the bus after a reset
  uint64_t changeCount = 0;     // plug, unplug, reset, identity or boot-loader changes

  bool operator==(const DeviceState&) const = default;

  // A new device with this identity, its flash holding the identity's names.
  static DeviceState fresh(const DeviceIdentity& identity);
  // Makes `identity` the factory identity: the names in flash and in the name registers
  // become its own. Other registers keep their values.
  void adoptIdentity(const DeviceIdentity& identity);

  // The device (re)starts: a pending transfer mode takes effect and the names stored in
  // flash become the USB identity and the name registers' contents.
  void boot();

  // On the bus at `nowMs` (wall clock ms): plugged and not inside a reset's off-bus time.
  bool onBus(int64_t nowMs) const;
  // Its HID interface can be enumerated and opened: on the bus, not in the boot loader, not
  // hidden by a fault.
  bool hidPresent(int64_t nowMs) const;

  std::string serialize() const;
  // Every line it cannot take (a value that does not parse, a signal beyond the device) keeps
  // the default and is described in `problems` when given: "line 7: signal.width=abc ...".
  static DeviceState parse(std::string_view text, std::vector<std::string>* problems = nullptr);
};

}  // namespace tarvix::emu
