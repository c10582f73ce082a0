#pragma once
// The device emulator: a model of the device side of every protocol Tarvix speaks, plugged in
// under the platform seams (HID, device list, hot-plug, USB boot loader, media sources), so the
// system's code runs unchanged against it.
//
// Devices are numbered from 1 in the order they were added (dev1, dev2, ...); a number is
// never given out twice. State lives in memory, or, when a folder is given, in files under
// DIR/devN/ that several processes share: every access re-reads what another process may
// have changed (see DeviceFolder).
//
// Thread-safe. The Emulator must outlive its install(); handles it opened keep their device
// alive and simply fail once the device is gone.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/UniqueFd.h"
#include "emulator/DeviceTypes.h"
#include "emulator/EmulatedDevice.h"
#include "platform/usb/HidBackend.h"

namespace tarvix::emu {

// One device on the USB bus as the bus shows it.
struct DeviceSnapshot {
  int number = 0;
  DeviceIdentity identity;  // vendor 0x04B4 while in boot-loader mode
  bool bootLoader = false;
  std::string portPath;  // "1-<n>"
  // Order in which this process saw devices plugged in or added (later is larger); 0 when
  // it did not see the device arrive.
  uint64_t arrival = 0;
};

// Where sysfs would put the emulated USB device at `portPath`: "1-2" is
// /sys/devices/emulator/usb1/1-2.
std::string usbSyspath(const std::string& portPath);

class Emulator final : public platform::HidBackend {
 public:
  static constexpr uint16_t kBootLoaderVendorId = 0x04B4;
  // Device numbers run from 1 to this; folders named beyond it are not devices.
  static constexpr int kMaxDeviceNumber = 1'000'000;

  // Without `dir`: one default device in memory. With `dir`: the devices kept there; a folder
  // that is missing or has never held a device starts with the default device. Throws
  // std::filesystem::filesystem_error when `dir` cannot be created or the device cannot be
  // written.
  explicit Emulator(std::optional<std::filesystem::path> dir = {});
  ~Emulator() override;
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // The new device's number, plugged in and on the bus; 0 when its folder cannot be written.
  int addDevice(const DeviceIdentity& identity = DeviceIdentity{});
  // False for a number that names no device (or no change, for plug/unplug).
  bool unplug(int number);
  bool plug(int number);
  bool remove(int number);
  std::vector<int> numbers();                          // every device, plugged or not
  std::shared_ptr<EmulatedDevice> device(int number);  // nullptr when there is none
  // Plugged devices that are on the bus, in number order.
  std::vector<DeviceSnapshot> snapshot();
  // Changes whenever a device was added, removed, plugged, unplugged, reset (leaving and
  // again when coming back) or changed identity or boot-loader mode, in this process or
  // another sharing the folder. Not for signal or register changes.
  uint64_t generation();

  // Folder mode: what is wrong with the folder's devices, one sentence each, naming the
  // file (a damaged state file or flash.bin, a device folder without a state file or with a
  // number beyond kMaxDeviceNumber). Nothing is repaired by looking.
  std::vector<std::string> problems();
  // Folder mode: every change a device could not write to the folder since the last call
  // (EmulatedDevice::takeWriteFailures): the command that asked for it must not pass for done.
  std::vector<std::string> takeWriteFailures();
  // Folder mode: repairs device `number`'s folder (DeviceFolder::repair); with `eraseFlash`
  // its flash is erased whatever state it is in. False with `error` when there is no such
  // folder or it cannot be written.
  bool repair(int number, bool eraseFlash, std::string& error);

  bool setSignal(int number, const SignalState& signal);
  bool setFaults(int number, const DeviceFaults& faults);
  bool setIdentity(int number, const DeviceIdentity& identity);
  bool setBootLoader(int number, bool bootLoader);

  const std::optional<std::filesystem::path>& folder() const { return dir_; }

  // Makes this the HID backend and installs the other emulated seams (device list, USB,
  // media); uninstall() puts the real ones back. Called on one thread, before the system's
  // code starts using the seams and after it stopped.
  void install();
  void uninstall();

  // platform::HidBackend. Paths are "emulator:dev<n>" or the device folder. A vendor or
  // product ID of 0 matches any, as in hidapi.
  platform::HidDeviceNode* enumerate(uint16_t vendorId, uint16_t productId) override;
  platform::HidDevice* openPath(const char* path) override;
  void close(platform::HidDevice* device) override;
  std::string lastError() const override;
  // DIR/devN/writer.lock in folder mode; in memory, a file of this emulator's own private
  // folder. Made when first asked for; empty when it cannot be made.
  std::string writerLockFile(const std::string& path) override;

 private:
  void rescanLocked();
  int createFolderDeviceLocked(const DeviceIdentity& identity, std::string& error);
  std::shared_ptr<EmulatedDevice> findLocked(int number);

  mutable std::mutex mutex_;
  const std::optional<std::filesystem::path> dir_;
  UniqueFd folderLockFd_;  // DIR/.lock: numbering and creation across processes
  std::map<int, std::shared_ptr<EmulatedDevice>> devices_;
  int lastNumber_ = 0;  // memory mode
  struct Presence {
    int number;
    uint64_t changeCount;
    bool onBus;
    bool operator==(const Presence&) const = default;
  };
  std::vector<Presence> lastPresence_;
  std::map<int, uint64_t> arrivals_;
  uint64_t arrivalClock_ = 0;
  uint64_t generation_ = 1;
  std::filesystem::path memoryLockDir_;  // memory mode: where writerLockFile() makes files
  mutable std::mutex errorMutex_;  // lastError() must not wait for a folder rescan
  std::string lastError_;
  bool installed_ = false;
};

}  // namespace tarvix::emu
