/*
 * Emulates the capture device behind its HID reports. Each public call opens a Session, which
 * locks the device mutex and, in folder mode, the folder lock. The Session then reloads state_
 * from the folder and clears volatile controller state if the bus epoch moved. Output reports are
 * decoded into I2C reads and writes, flash page programs, sector erases or a reset. Input reports
 * return the pending I2C reply or an erase status. Leaving the bus bumps busEpoch, which makes
 * every earlier handle stale and wipes flash-writing mode, erase progress and pending replies.
 */
#include "emulator/EmulatedDevice.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "emulator/ControllerRegisters.h"
#include "emulator/DeviceFolder.h"
#include "emulator/FlashMemory.h"

namespace tarvix::emu {
namespace {

bool isEdidAddress(uint8_t address) {
  // So at most eight addresses hold EDID memories, one fewer when the controller's address falls
  // in the range.
  return address >= 0x50 && address <= 0x57 && address != link::kControllerI2cAddress;
}

}  // namespace

// One access to the device: holds the device's mutex and, in folder mode, the folder's lock;
// brings the cached state up to date on entry and writes it back on exit (or at commit())
// when changed. A write that fails is kept in writeFailures_ for whoever asked for the change.
class EmulatedDevice::Session {
 public:
  // Members are built in declaration order, so the device mutex is held before the folder lock is
  // taken. The folder is unlocked in the destructor body, before guard_ releases the mutex.
  explicit Session(const EmulatedDevice& device) : d_(device), guard_(device.mutex_) {
    if (d_.folder_) {
      d_.folder_->lock();
      if (!d_.folder_->refresh(d_.state_)) {
        // Deleted by another process (or unreadable): treat it as gone, write nothing back.
        d_.state_.removed = true;
        gone_ = true;
      }
    }
    // Runs after refresh so an epoch bump made by another process also clears this process's
    // volatile state.
    syncVolatile();
  }
  ~Session() {
    // In memory mode state_ is the only copy, so there is nothing to store or unlock.
    if (!d_.folder_) return;
    // Stored before unlocking so another process that takes the lock next reads this change.
    commit();
    d_.folder_->unlock();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void changed() { changed_ = true; }

  // Writes a change now; false when it could not be kept (the next access then reads the
  // file again, so the change is not seen as made).
  bool commit() {
    // Nothing is written back for a folder that could not be read on entry.
    if (!d_.folder_ || !changed_ || gone_) return true;
    // Cleared before storing, so the destructor does not try a failed store a second time.
    changed_ = false;
    std::string error;
    if (d_.folder_->store(d_.state_, error)) return true;
    log_message("Emulated device %d: cannot keep its state: %s", d_.number_, error.c_str());
    d_.writeFailures_.push_back(std::move(error));
    return false;
  }

  // The controller's volatile state does not survive the device leaving the bus, whichever
  // process made it leave.
  void syncVolatile() {
    if (d_.volatileEpoch_ == d_.state_.busEpoch) return;
    d_.volatileEpoch_ = d_.state_.busEpoch;
    d_.flashWriting_ = false;
    d_.eraseBusyPolls_ = 0;
    d_.eraseStuck_ = false;
    d_.pendingReply_.reset();
  }

 private:
  const EmulatedDevice& d_;
  std::lock_guard<std::mutex> guard_;
  bool changed_ = false;
  bool gone_ = false;
};

EmulatedDevice::EmulatedDevice(int number, const DeviceIdentity& identity)
    : number_(number),
      state_(DeviceState::fresh(identity)),
      flash_(std::make_unique<FlashMemory>()) {
  // In memory mode each EDID starts from the default image for its address.
  for (uint8_t a = 0x50; a <= 0x57; ++a)
    if (isEdidAddress(a)) edids_[a] = std::make_unique<EdidMemory>(makeDefaultEdid(a));
}

EmulatedDevice::EmulatedDevice(int number, std::unique_ptr<DeviceFolder> folder)
    : number_(number), folder_(std::move(folder)) {
  std::string error;
  flash_ = FlashMemory::mapFile(folder_->flashFile(), error);
  // A flash file that cannot be mapped does not make the device unusable.
  if (!flash_) {
    // Keep the device usable, but say that what is written to its flash is not kept.
    flashProblem_ = error + "; its flash is kept in memory for this run only";
    flash_ = std::make_unique<FlashMemory>();
  }
  for (uint8_t a = 0x50; a <= 0x57; ++a)
    if (isEdidAddress(a)) edids_[a] = std::make_unique<EdidMemory>(folder_->edidFile(a));
}

EmulatedDevice::~EmulatedDevice() = default;

// Example: device 3 gives "1-3".
std::string EmulatedDevice::portPath() const { return "1-" + std::to_string(number_); }

std::string EmulatedDevice::hidPath() const {
  if (folder_) return folder_->dir().string();
  return "emulator:dev" + std::to_string(number_);
}

std::optional<std::filesystem::path> EmulatedDevice::folder() const {
  if (!folder_) return std::nullopt;
  return folder_->dir();
}

EdidMemory* EmulatedDevice::edidAt(uint8_t address) const {
  auto it = edids_.find(address);
  return it == edids_.end() ? nullptr : it->second.get();
}

bool EmulatedDevice::reachable(uint64_t epoch) const {
  // A handle is usable only if its epoch is the current one and the HID interface is present at
  // this moment.
  return epoch == state_.busEpoch && state_.hidPresent(wallClockMs());
}

void EmulatedDevice::record(ReportKind kind, const uint8_t* data, size_t length, bool accepted) {
  // Bounded at 131072 records; the oldest is dropped first.
  if (reports_.size() >= kMaxTrafficReports) reports_.pop_front();
  reports_.push_back(ReportRecord{kind, std::vector<uint8_t>(data, data + length), accepted});
}

// --- HID interface ---------------------------------------------------------------------

std::optional<uint64_t> EmulatedDevice::openHid(std::string& error) {
  Session s(*this);
  // The texts are the errno strings a hidraw open would give.
  const char* why = nullptr;
  // Absence is checked first, so a missing device reports the not-found text even when the
  // open-fails fault is set.
  if (!state_.hidPresent(wallClockMs()))
    why = "No such file or directory";
  else if (state_.faults.hidOpenFails)
    why = "Permission denied";
  if (why) {
    ++hidOpenFailures_;
    error = hidPath() + ": " + why;
    return std::nullopt;
  }
  ++hidOpens_;
  // The epoch is the handle's token; every later report call passes it back to reachable().
  return state_.busEpoch;
}

void EmulatedDevice::closeHid() {
  // Only the mutex is taken: the counters live in this process, not in the folder's state.
  std::lock_guard lock(mutex_);
  ++hidCloses_;
}

int EmulatedDevice::sendOutputReport(uint64_t epoch, const uint8_t* data, size_t length) {
  Session s(*this);
  if (!data || length < 1 || !reachable(epoch)) return -1;
  const uint8_t id = data[0];
  const size_t need = link::outputReportBytes(id);
  // A refused report is still recorded, with accepted set to false.
  const bool accepted = need > 0 && length >= need && !state_.faults.refusedReports.count(id);
  record(ReportKind::Output, data, length, accepted);
  if (!accepted) return -1;

  const std::span<const uint8_t> report(data, length);
  // The decoders are tried in turn and the first that matches handles the report.
  if (const auto read = link::decodeI2cRead(report)) {
    std::array<uint8_t, link::kMaxI2cBytes> bytes{};
    i2cRead(read->address, read->reg, bytes.data(), read->count);
    // Replaces any reply not yet read; getInputReport hands it out once.
    pendingReply_ = link::encodeI2cReply({bytes.data(), read->count});
  } else if (const auto write = link::decodeI2cWrite(report)) {
    // With writesNotStored set the write is dropped but still reported as done. i2cWrite is true
    // only for controller writes that change state_.
    if (!state_.faults.writesNotStored &&
        i2cWrite(write->address, write->reg, write->data.data(), write->data.size()))
      s.changed();
    // Not kept, not done: the host must not take the register as written.
    if (!s.commit()) return -1;
  } else if (const auto page = link::decodePageRecord(report)) {
    programPage(*page);
  } else if (const auto sector = link::decodeErase(report)) {
    eraseSector(*sector);
  } else if (link::decodeReset(report)) {
    // The epoch bump makes this very handle stale, yet this report still returns its length.
    leaveBus(true);
    s.changed();
    if (!s.commit()) return -1;
    // Clears flash-writing mode and pending replies at once, within this same Session.
    s.syncVolatile();
  }
  return static_cast<int>(length);
}

int EmulatedDevice::getInputReport(uint64_t epoch, uint8_t* data, size_t length) {
  Session s(*this);
  if (!data || length < 1 || !reachable(epoch)) return -1;
  const uint8_t id = data[0];
  const size_t size = link::inputReportBytes(id);
  const bool accepted = size > 0 && !state_.faults.refusedReports.count(id);
  record(ReportKind::Input, &id, 1, accepted);
  if (!accepted) return -1;

  // Zero-filled, so a reply read with no bridge read before it returns all zeros.
  link::I2cReport reply{};
  if (id == link::kI2cReplyReportId) {
    if (pendingReply_) reply = *pendingReply_;
    pendingReply_.reset();
  } else {
    // Example: with eraseBusyPolls 2, the next two status polls return busy and the third returns
    // idle. A stuck erase stays busy without counting down.
    const bool busy = eraseStuck_ || eraseBusyPolls_ > 0;
    if (busy && !eraseStuck_) --eraseBusyPolls_;
    const link::ShortReport status = link::encodeEraseStatus(busy);
    std::copy(status.begin(), status.end(), reply.begin());
  }
  // Copies no more than the caller's buffer or the report's declared size.
  const size_t n = std::min(length, size);
  std::memcpy(data, reply.data(), n);
  return static_cast<int>(n);
}

int EmulatedDevice::sendFeatureReport(uint64_t epoch, const uint8_t* data, size_t length) {
  Session s(*this);
  if (!data || length < 1 || !reachable(epoch)) return -1;
  const uint8_t id = data[0];
  const size_t need = link::featureReportBytes(id);
  const bool accepted = need > 0 && length >= need && !state_.faults.refusedReports.count(id);
  record(ReportKind::Feature, data, length, accepted);
  if (!accepted) return -1;
  // Other accepted feature reports are recorded but change nothing.
  const std::optional<link::FlashMode> mode = link::decodeFlashMode({data, length});
  if (mode == link::FlashMode::Enter) flashWriting_ = true;
  if (mode == link::FlashMode::Leave) flashWriting_ = false;
  return static_cast<int>(length);
}

int EmulatedDevice::getString(uint64_t epoch, bool product, wchar_t* text, size_t maxChars) {
  Session s(*this);
  if (!text || maxChars == 0 || !reachable(epoch)) return -1;
  copyWide(text, maxChars,
           fromUtf8(product ? state_.identity.product : state_.identity.manufacturer));
  return 0;
}

// --- Device blocks behind the HID interface ------------------------------------------------

void EmulatedDevice::i2cRead(uint8_t address, uint8_t reg, uint8_t* out, size_t count) {
  // The controller's address is matched first, so it is never treated as an EDID memory.
  if (address == link::kControllerI2cAddress) {
    ControllerRegisters::read(state_, reg, out, count);
  } else if (EdidMemory* edid = edidAt(address)) {
    edid->read(reg, out, count);
  } else {
    // Nobody answers; the pulled-up bus reads all ones.
    std::memset(out, 0xFF, count);
  }
}

bool EmulatedDevice::i2cWrite(uint8_t address, uint8_t reg, const uint8_t* data, size_t count) {
  if (address == link::kControllerI2cAddress)
    return ControllerRegisters::write(state_, reg, data, count);
  // EDID writes return false because the memory keeps its own bytes or file outside state_, so
  // state_ has nothing to store.
  if (EdidMemory* edid = edidAt(address)) edid->write(reg, data, count);
  return false;
}

void EmulatedDevice::programPage(const link::PageRecord& record) {
  // The flash takes page programs only in flash-writing mode and not while it erases.
  if (!flashWriting_ || eraseStuck_ || eraseBusyPolls_ > 0) return;
  if (state_.faults.writesNotStored) return;
  // The page number is widened to 32 bits before being scaled by the page size.
  flash_->program(uint32_t{record.page} * FlashMemory::kPageBytes, record.data.data(),
                  record.data.size());
}

void EmulatedDevice::eraseSector(uint8_t sector) {
  if (!flashWriting_) return;
  // Each erase command starts afresh: once the fault is cleared, the next erase finishes.
  eraseStuck_ = state_.faults.eraseNeverFinishes;
  if (eraseStuck_) return;
  flash_->eraseSector(sector);
  // A negative poll count is treated as zero.
  eraseBusyPolls_ = std::max(0, state_.faults.eraseBusyPolls);
}

void EmulatedDevice::leaveBus(bool boot) {
  // The epoch bump is what makes old handles stale and lets syncVolatile clear volatile state.
  ++state_.busEpoch;
  ++state_.changeCount;
  if (boot) {
    state_.boot();
    // A booted device stays off the bus until the reset delay has passed.
    state_.offBusUntilMs = wallClockMs() + state_.resetDelayMs;
  }
}

void EmulatedDevice::reset() {
  Session s(*this);
  // A removed device ignores resets and is not written back.
  if (state_.removed) return;
  leaveBus(true);
  s.changed();
}

// --- State ---------------------------------------------------------------------------------

DeviceState EmulatedDevice::state() const {
  Session s(*this);
  return state_;
}

DeviceIdentity EmulatedDevice::identity() const {
  Session s(*this);
  return state_.identity;
}

void EmulatedDevice::setIdentity(const DeviceIdentity& identity) {
  Session s(*this);
  if (state_.removed) return;
  state_.adoptIdentity(identity);
  ++state_.changeCount;
  s.changed();
}

SignalState EmulatedDevice::signal() const {
  Session s(*this);
  return state_.signal;
}

void EmulatedDevice::setSignal(const SignalState& signal) {
  Session s(*this);
  if (state_.removed) return;
  state_.signal = signal;
  s.changed();
}

DeviceFaults EmulatedDevice::faults() const {
  Session s(*this);
  return state_.faults;
}

void EmulatedDevice::setFaults(const DeviceFaults& faults) {
  Session s(*this);
  if (state_.removed) return;
  state_.faults = faults;
  s.changed();
}

ControllerState EmulatedDevice::controller() const {
  Session s(*this);
  return state_.controller;
}

bool EmulatedDevice::plugged() const {
  Session s(*this);
  return state_.plugged && !state_.removed;
}

bool EmulatedDevice::onBus() const {
  Session s(*this);
  return state_.onBus(wallClockMs());
}

bool EmulatedDevice::bootLoader() const {
  Session s(*this);
  return state_.bootLoader;
}

bool EmulatedDevice::removed() const {
  Session s(*this);
  return state_.removed;
}

bool EmulatedDevice::setPlugged(bool plugged) {
  Session s(*this);
  if (state_.removed || state_.plugged == plugged) return false;
  state_.plugged = plugged;
  leaveBus(false);
  if (plugged) {
    state_.boot();
    // Plugging in brings the device on the bus at once, with no reset delay.
    state_.offBusUntilMs = 0;
  }
  s.changed();
  s.syncVolatile();
  return true;
}

void EmulatedDevice::setBootLoader(bool bootLoader) {
  Session s(*this);
  if (state_.removed || state_.bootLoader == bootLoader) return;
  state_.bootLoader = bootLoader;
  // Entering the boot loader only leaves the bus; leaving it boots the device and applies the
  // reset delay.
  leaveBus(!bootLoader);
  s.changed();
  s.syncVolatile();
}

void EmulatedDevice::markRemoved() {
  Session s(*this);
  if (state_.removed) return;
  state_.removed = true;
  leaveBus(false);
  s.changed();
}

void EmulatedDevice::setResetDelay(std::chrono::milliseconds delay) {
  Session s(*this);
  // Negative delays become 0.
  state_.resetDelayMs = static_cast<uint32_t>(std::max<int64_t>(0, delay.count()));
  s.changed();
}

uint64_t EmulatedDevice::changeCount() const {
  Session s(*this);
  return state_.changeCount;
}

bool EmulatedDevice::flashWritingMode() const {
  Session s(*this);
  return flashWriting_;
}

std::vector<uint8_t> EmulatedDevice::readFlash(uint32_t address, size_t length) const {
  Session s(*this);
  std::vector<uint8_t> out(length);
  flash_->read(address, out.data(), length);
  return out;
}

std::optional<EdidMemory::Image> EmulatedDevice::edid(uint8_t i2cAddress) const {
  Session s(*this);
  EdidMemory* e = edidAt(i2cAddress);
  if (!e) return std::nullopt;
  return e->image();
}

bool EmulatedDevice::setEdid(uint8_t i2cAddress, const EdidMemory::Image& image) {
  Session s(*this);
  EdidMemory* e = edidAt(i2cAddress);
  if (!e) return false;
  // The whole 256-byte image goes in at offset 0. No changed() is needed because the EDID memory
  // stores itself.
  e->write(0, image.data(), image.size());
  return true;
}

std::vector<std::string> EmulatedDevice::takeWriteFailures() {
  // Only the mutex is taken: the failures are held in this process alone.
  std::lock_guard lock(mutex_);
  return std::exchange(writeFailures_, {});
}

std::vector<std::string> EmulatedDevice::problems() const {
  Session s(*this);
  std::vector<std::string> out;
  // Memory mode has no folder that could fail, so the list is empty.
  if (!folder_) return out;
  for (const std::string& p : folder_->stateProblems())
    out.push_back((folder_->dir() / "state").string() + ": " + p);
  if (!flashProblem_.empty()) out.push_back(flashProblem_);
  return out;
}

TrafficRecord EmulatedDevice::traffic() const {
  // Traffic counts and records belong to this process and are not read from the folder.
  std::lock_guard lock(mutex_);
  TrafficRecord t;
  t.hidOpens = hidOpens_;
  t.hidOpenFailures = hidOpenFailures_;
  t.hidCloses = hidCloses_;
  t.reports.assign(reports_.begin(), reports_.end());
  return t;
}

void EmulatedDevice::clearTraffic() {
  std::lock_guard lock(mutex_);
  hidOpens_ = hidOpenFailures_ = hidCloses_ = 0;
  reports_.clear();
}

}  // namespace tarvix::emu
