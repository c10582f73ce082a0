#pragma once
// One physical capture device as its HID interface, I2C bus, controller, EDID memories and
// flash see the world. The HID entry points follow hidapi's conventions (bytes moved or -1;
// byte 0 of every buffer is the report id) and take the bus epoch of the handle they arrive
// on: a handle opened before the device last left the bus (reset, unplug, boot loader) fails,
// as a re-enumerated device's old handle would.
//
// Thread-safe: every member may be called from any thread (a firmware download runs on a
// worker while tests read state). In folder mode every call also takes the folder's file
// lock and first picks up what another process changed.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "emulator/DeviceState.h"
#include "emulator/DeviceTypes.h"
#include "emulator/EdidMemory.h"
#include "link/HidReports.h"

namespace tarvix::emu {

class DeviceFolder;
class FlashMemory;

class EmulatedDevice {
 public:
  static constexpr size_t kMaxTrafficReports = size_t{1} << 17;

  // A new device in memory: erased flash, default EDIDs, the identity's names in flash.
  EmulatedDevice(int number, const DeviceIdentity& identity);
  // The device kept in a folder (see DeviceFolder).
  EmulatedDevice(int number, std::unique_ptr<DeviceFolder> folder);
  ~EmulatedDevice();
  EmulatedDevice(const EmulatedDevice&) = delete;
  EmulatedDevice& operator=(const EmulatedDevice&) = delete;

  int number() const { return number_; }
  std::string portPath() const;  // "1-<n>"
  // The HID interface's path: "emulator:dev<n>", or the device folder in folder mode.
  std::string hidPath() const;
  std::optional<std::filesystem::path> folder() const;

  // --- The HID interface (reports as link/HidReports.h declares them) ------------------
  // Reports the device does not have, or shorter than declared, are refused (-1). Flash
  // erases and page records take effect only in flash-writing mode, and page records not
  // while an erase is busy; an erase that never finishes leaves its sector as it was.
  // A bridge read answers once: the next 0x0A reply after it carries its bytes.

  // Opens the HID interface: the bus epoch the handle belongs to, or nothing with `error`
  // set (device gone, or the open-fails fault).
  std::optional<uint64_t> openHid(std::string& error);
  void closeHid();
  int sendOutputReport(uint64_t epoch, const uint8_t* data, size_t length);
  int getInputReport(uint64_t epoch, uint8_t* data, size_t length);
  int sendFeatureReport(uint64_t epoch, const uint8_t* data, size_t length);
  // The USB product or manufacturer string, cut to maxChars including the terminator;
  // 0, or -1 on a stale handle.
  int getString(uint64_t epoch, bool product, wchar_t* text, size_t maxChars);

  // --- State -------------------------------------------------------------------------
  DeviceState state() const;
  DeviceIdentity identity() const;
  // Also becomes the factory identity: names stored in flash are replaced by its own.
  void setIdentity(const DeviceIdentity& identity);
  SignalState signal() const;
  void setSignal(const SignalState& signal);
  DeviceFaults faults() const;
  void setFaults(const DeviceFaults& faults);
  ControllerState controller() const;

  bool plugged() const;
  bool onBus() const;  // plugged and not inside a reset's off-bus time
  bool bootLoader() const;
  bool removed() const;
  // Unplugging drops the device from the bus; plugging it in boots it. False when it already
  // was so, or is removed.
  bool setPlugged(bool plugged);
  // A boot-loader device re-enumerates with vendor 0x04B4 and no HID interface.
  void setBootLoader(bool bootLoader);
  void markRemoved();
  // Off-bus time of a reset (300 ms unless set).
  void setResetDelay(std::chrono::milliseconds delay);
  // What report 12 00 does: leave the bus, boot, come back after the reset delay.
  void reset();
  // Counts plug, unplug, reset, identity and boot-loader changes.
  uint64_t changeCount() const;

  bool flashWritingMode() const;
  std::vector<uint8_t> readFlash(uint32_t address, size_t length) const;
  // nullopt for an address that holds no EDID memory.
  std::optional<EdidMemory::Image> edid(uint8_t i2cAddress) const;
  bool setEdid(uint8_t i2cAddress, const EdidMemory::Image& image);

  // What is wrong with the device's folder: lines of its state file it could not take, a
  // flash.bin it could not map (its flash then lives in memory for this process). Empty in
  // memory mode.
  std::vector<std::string> problems() const;

  // Folder mode: the changes this device could not write to its folder since the last call,
  // one "<file>: <errno text>" each. Such a change is not kept: the device goes on with what
  // its folder holds, and the HID transfer that made it failed.
  std::vector<std::string> takeWriteFailures();

  TrafficRecord traffic() const;
  void clearTraffic();

 private:
  class Session;

  // Everything below is guarded by mutex_; in folder mode state_ is the last copy read.
  bool reachable(uint64_t epoch) const;
  void record(ReportKind kind, const uint8_t* data, size_t length, bool accepted);
  void i2cRead(uint8_t address, uint8_t reg, uint8_t* out, size_t count);
  bool i2cWrite(uint8_t address, uint8_t reg, const uint8_t* data, size_t count);
  void programPage(const link::PageRecord& record);
  void eraseSector(uint8_t sector);
  void leaveBus(bool boot);
  EdidMemory* edidAt(uint8_t address) const;

  const int number_;
  std::unique_ptr<DeviceFolder> folder_;
  mutable std::mutex mutex_;
  mutable DeviceState state_;
  std::unique_ptr<FlashMemory> flash_;
  std::string flashProblem_;
  std::map<uint8_t, std::unique_ptr<EdidMemory>> edids_;

  // Volatile device state: lost whenever the device leaves the bus (and per process).
  mutable uint64_t volatileEpoch_ = 0;
  mutable bool flashWriting_ = false;
  mutable int eraseBusyPolls_ = 0;
  mutable bool eraseStuck_ = false;
  mutable std::optional<link::I2cReport> pendingReply_;

  mutable std::vector<std::string> writeFailures_;

  int hidOpens_ = 0;
  int hidOpenFailures_ = 0;
  int hidCloses_ = 0;
  std::deque<ReportRecord> reports_;
};

}  // namespace tarvix::emu
