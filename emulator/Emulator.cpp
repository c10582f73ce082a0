/*
 * Implements the emulator's device registry and its HID backend. In memory mode devices live only
 * in devices_, numbered from lastNumber_; in folder mode each device is a DIR/devN folder, and the
 * lookups first call rescanLocked, so folders that another process added or removed are picked up
 * and removed devices dropped. Creating or repairing a folder takes mutex_ and then the flock on
 * DIR/.lock, always in that order, and the last-number file keeps a number from being given out
 * again after its folder is deleted. lastError_ has its own errorMutex_, taken after mutex_ where
 * both are held.
 */
#include "emulator/Emulator.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <map>
#include <set>
#include <system_error>

#include "common/UniqueFd.h"
#include "common/files.h"
#include "common/text.h"
#include "emulator/DeviceFolder.h"
#include "emulator/EmulatedHidDevice.h"
#include "emulator/Seams.h"
#include "platform/os/PrivateDir.h"
#include "platform/usb/UdevDeviceList.h"

namespace tarvix::emu {
namespace {

// The HID function follows video control/streaming and audio control/streaming.
constexpr int kHidInterfaceNumber = 4;
// Holds the highest number handed out, so numbers stay unique even after the highest folder has
// been removed.
constexpr const char* kLastNumberFile = "last-number";

// "dev<n>" with 1 <= n <= kMaxDeviceNumber and no leading zero; 0 for any other name.
int deviceNumber(const std::string& name) {
  // Rejecting a '0' right after "dev" gives each number a single folder name: "dev12" gives 12,
  // while "dev012" and "dev0" give 0.
  if (name.size() < 4 || name.compare(0, 3, "dev") != 0 || name[3] == '0') return 0;
  int n = 0;
  auto [end, ec] = std::from_chars(name.data() + 3, name.data() + name.size(), n);
  // ec is set when there are no digits or the digits overflow int; the end check refuses trailing
  // text such as "dev3a".
  if (ec != std::errc() || end != name.data() + name.size()) return 0;
  return n <= Emulator::kMaxDeviceNumber ? n : 0;
}

// Directory entries such as last-number or .lock fail the name or directory test and are skipped;
// a folder that cannot be read yields an empty set.
std::set<int> folderNumbers(const std::filesystem::path& dir) {
  std::set<int> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    int n = deviceNumber(entry.path().filename().string());
    if (n > 0 && entry.is_directory(ec)) out.insert(n);
  }
  return out;
}

// A missing file or unparsable text gives 0; from_chars stops at the newline that writeLastNumber
// appends.
int readLastNumber(const std::filesystem::path& dir) {
  const UniqueFd fd(::open((dir / kLastNumberFile).c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return 0;
  char buf[32] = {};
  const ssize_t n = ::read(fd.get(), buf, sizeof buf - 1);
  int value = 0;
  if (n > 0) std::from_chars(buf, buf + n, value);
  // A number past the last one there can be gives no room; it is refused at the next add.
  return std::clamp(value, 0, Emulator::kMaxDeviceNumber);
}

// Replaced atomically, so a reader in another process sees either the old number or the new one,
// never a partial write.
bool writeLastNumber(const std::filesystem::path& dir, int number, std::string& error) {
  return writeFileAtomically(dir / kLastNumberFile, std::to_string(number) + "\n", 0644, error,
                             {.replace = true, .sync = false});
}

// Holds an exclusive flock on DIR/.lock for one scope, serialising numbering and folder creation
// across processes.
class FolderLock {
 public:
  explicit FolderLock(int fd) : fd_(fd) {
    // Blocks until other processes release the lock; a wait interrupted by a signal is retried.
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() { ::flock(fd_, LOCK_UN); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

}  // namespace

// The bus is the text before the first '-'; a path without one is used whole for both, so "3" maps
// to usb3/3.
std::string usbSyspath(const std::string& portPath) {
  return "/sys/devices/emulator/usb" + portPath.substr(0, portPath.find('-')) + "/" + portPath;
}

Emulator::Emulator(std::optional<std::filesystem::path> dir) : dir_(std::move(dir)) {
  if (!dir_) {
    // Memory mode starts with device 1 already added and counted as an arrival.
    lastNumber_ = 1;
    devices_[1] = std::make_shared<EmulatedDevice>(1, DeviceIdentity{});
    arrivals_[1] = ++arrivalClock_;
    return;
  }
  // Throws filesystem_error when the folder cannot be created, as the constructor promises.
  std::filesystem::create_directories(*dir_);
  folderLockFd_.reset(::open((*dir_ / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!folderLockFd_)
    throw std::filesystem::filesystem_error("cannot open the emulator's folder lock",
                                            *dir_ / ".lock",
                                            std::error_code(errno, std::generic_category()));
  std::lock_guard guard(mutex_);
  FolderLock lock(folderLockFd_.get());
  rescanLocked();
  // A folder whose devices were all removed keeps last-number above 0, so it stays empty instead
  // of getting a fresh default device.
  if (devices_.empty() && readLastNumber(*dir_) == 0) {
    std::string error;
    if (createFolderDeviceLocked(DeviceIdentity{}, error) == 0)
      throw std::filesystem::filesystem_error(error, *dir_,
                                              std::make_error_code(std::errc::io_error));
  }
}

// The memory-mode lock folder is private to this emulator and is deleted with it.
Emulator::~Emulator() {
  uninstall();
  std::error_code ignored;
  if (!memoryLockDir_.empty()) std::filesystem::remove_all(memoryLockDir_, ignored);
}

// Caller holds mutex_. Devices whose folder is gone, or whose state another process marked
// removed, are dropped before new folders are opened.
void Emulator::rescanLocked() {
  if (!dir_) return;
  std::set<int> present = folderNumbers(*dir_);
  for (auto it = devices_.begin(); it != devices_.end();) {
    if (!present.count(it->first) || it->second->removed())
      it = devices_.erase(it);
    else
      ++it;
  }
  for (int n : present) {
    if (devices_.count(n)) continue;
    auto folder = DeviceFolder::open(*dir_ / ("dev" + std::to_string(n)));
    if (!folder) continue;  // still being created or deleted
    auto device = std::make_shared<EmulatedDevice>(n, std::move(folder));
    // A folder whose state says it was removed is not taken in.
    if (!device->removed()) devices_[n] = std::move(device);
  }
}

// Caller holds mutex_ and the folder lock. The new number is one past the larger of last-number
// and the highest folder: last-number 5 with dev2 and dev7 present gives 8.
int Emulator::createFolderDeviceLocked(const DeviceIdentity& identity, std::string& error) {
  std::set<int> present = folderNumbers(*dir_);
  const int last = std::max(readLastNumber(*dir_), present.empty() ? 0 : *present.rbegin());
  if (last >= kMaxDeviceNumber) {
    error = "no device number is left: they end at " + std::to_string(kMaxDeviceNumber);
    return 0;
  }
  int number = last + 1;
  std::filesystem::path path = *dir_ / ("dev" + std::to_string(number));
  if (!DeviceFolder::create(path, DeviceState::fresh(identity), error)) return 0;
  // The folder is written first; if this write fails, the folder still counts at the next scan, so
  // its number is not reused.
  if (!writeLastNumber(*dir_, number, error)) return 0;
  auto folder = DeviceFolder::open(path);
  if (!folder) {
    error = path.string() + ": cannot be opened";
    return 0;
  }
  devices_[number] = std::make_shared<EmulatedDevice>(number, std::move(folder));
  return number;
}

// Rescans first, so a device another process just added is found.
std::shared_ptr<EmulatedDevice> Emulator::findLocked(int number) {
  rescanLocked();
  auto it = devices_.find(number);
  return it == devices_.end() ? nullptr : it->second;
}

int Emulator::addDevice(const DeviceIdentity& identity) {
  std::lock_guard guard(mutex_);
  if (!dir_) {
    // At the limit memory mode returns 0 without setting lastError_.
    if (lastNumber_ >= kMaxDeviceNumber) return 0;
    ++lastNumber_;
    devices_[lastNumber_] = std::make_shared<EmulatedDevice>(lastNumber_, identity);
    arrivals_[lastNumber_] = ++arrivalClock_;
    return lastNumber_;
  }
  FolderLock lock(folderLockFd_.get());
  std::string error;
  int number = createFolderDeviceLocked(identity, error);
  // Arrival order is known only to this process; devices added elsewhere show arrival 0.
  if (number != 0) arrivals_[number] = ++arrivalClock_;
  std::lock_guard errorGuard(errorMutex_);
  if (number == 0) lastError_ = error;
  return number;
}

bool Emulator::unplug(int number) {
  auto d = device(number);
  return d && d->setPlugged(false);
}

// A device plugged back in gets a new arrival stamp; device() has already released mutex_, so it
// is taken again here.
bool Emulator::plug(int number) {
  auto d = device(number);
  if (!d || !d->setPlugged(true)) return false;
  std::lock_guard guard(mutex_);
  arrivals_[number] = ++arrivalClock_;
  return true;
}

bool Emulator::remove(int number) {
  std::lock_guard guard(mutex_);
  auto d = findLocked(number);
  if (!d) return false;
  // Marked removed before the folder goes, so holders of the shared device see it gone.
  d->markRemoved();
  devices_.erase(number);
  if (auto folder = d->folder()) {
    // Renamed first so that other processes never see a half-deleted device.
    std::error_code ec;
    std::filesystem::path trash =
        *dir_ / (".removed-dev" + std::to_string(number) + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(trash, ec);
    std::filesystem::rename(*folder, trash, ec);
    // If the rename failed, the folder is deleted in place.
    std::filesystem::remove_all(ec ? *folder : trash, ec);
  }
  return true;
}

std::vector<int> Emulator::numbers() {
  std::lock_guard guard(mutex_);
  rescanLocked();
  std::vector<int> out;
  for (const auto& [n, d] : devices_) out.push_back(n);
  return out;
}

std::shared_ptr<EmulatedDevice> Emulator::device(int number) {
  std::lock_guard guard(mutex_);
  return findLocked(number);
}

std::vector<DeviceSnapshot> Emulator::snapshot() {
  std::lock_guard guard(mutex_);
  rescanLocked();
  std::vector<DeviceSnapshot> out;
  // One instant is used for every device's bus check.
  const int64_t now = wallClockMs();
  for (const auto& [n, d] : devices_) {
    DeviceState s = d->state();
    if (!s.onBus(now)) continue;
    DeviceSnapshot snap;
    snap.number = n;
    snap.identity = s.identity;
    // In boot-loader mode the bus shows the boot loader's vendor ID in place of the device's own.
    if (s.bootLoader) snap.identity.vendorId = kBootLoaderVendorId;
    snap.bootLoader = s.bootLoader;
    snap.portPath = d->portPath();
    auto arrival = arrivals_.find(n);
    if (arrival != arrivals_.end()) snap.arrival = arrival->second;
    out.push_back(std::move(snap));
  }
  return out;
}

// generation_ changes only when this is called and the (number, changeCount, onBus) list differs
// from the last call's; it starts at 1, so the first call that sees any device returns 2.
uint64_t Emulator::generation() {
  std::lock_guard guard(mutex_);
  rescanLocked();
  std::vector<Presence> presence;
  const int64_t now = wallClockMs();
  for (const auto& [n, d] : devices_) {
    DeviceState s = d->state();
    presence.push_back({n, s.changeCount, s.onBus(now)});
  }
  if (presence != lastPresence_) {
    lastPresence_ = std::move(presence);
    ++generation_;
  }
  return generation_;
}

std::vector<std::string> Emulator::problems() {
  std::vector<std::string> out;
  if (!dir_) return out;
  std::map<int, std::shared_ptr<EmulatedDevice>> devices;
  {
    std::lock_guard guard(mutex_);
    rescanLocked();
    // Copied under the lock, so the slow file checks below run without holding mutex_.
    devices = devices_;
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(*dir_, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 4 || name.compare(0, 3, "dev") != 0 || !entry.is_directory(ec)) continue;
    const int n = deviceNumber(name);
    // All digits after "dev" but refused by deviceNumber: zero-padded, "dev0", or past the limit
    // such as "dev1000001".
    if (n == 0 && name.find_first_not_of("0123456789", 3) == std::string::npos) {
      out.push_back(entry.path().string() + ": device numbers end at " +
                    std::to_string(kMaxDeviceNumber) + "; this folder is left out");
    } else if (n > 0 && !devices.count(n)) {
      out.push_back(DeviceFolder::unreadableState(entry.path()) + "; the device is left out");
    }
  }
  for (const auto& [n, d] : devices)
    for (std::string& p : d->problems()) out.push_back(std::move(p));
  return out;
}

// Drains each device's failures without holding mutex_ while it does so.
std::vector<std::string> Emulator::takeWriteFailures() {
  std::map<int, std::shared_ptr<EmulatedDevice>> devices;
  {
    std::lock_guard guard(mutex_);
    devices = devices_;
  }
  std::vector<std::string> out;
  for (const auto& [n, d] : devices)
    for (std::string& failure : d->takeWriteFailures()) out.push_back(std::move(failure));
  return out;
}

bool Emulator::repair(int number, bool eraseFlash, std::string& error) {
  if (!dir_) {
    error = "the emulator keeps its devices in memory; there is no folder to repair";
    return false;
  }
  std::lock_guard guard(mutex_);
  FolderLock lock(folderLockFd_.get());
  const std::filesystem::path dir = *dir_ / ("dev" + std::to_string(number));
  std::error_code ec;
  // The number is checked before the folder, so a path is never built from a number outside
  // 1..kMaxDeviceNumber.
  if (number < 1 || number > kMaxDeviceNumber || !std::filesystem::is_directory(dir, ec)) {
    error = dir.string() + ": no such device folder";
    return false;
  }
  const bool repaired = DeviceFolder::repair(dir, eraseFlash, error);
  // Opened afresh at the next look, with the repaired files.
  devices_.erase(number);
  return repaired;
}

// The setters look the device up under mutex_ and call it after releasing the lock.
bool Emulator::setSignal(int number, const SignalState& signal) {
  auto d = device(number);
  if (d) d->setSignal(signal);
  return d != nullptr;
}

bool Emulator::setFaults(int number, const DeviceFaults& faults) {
  auto d = device(number);
  if (d) d->setFaults(faults);
  return d != nullptr;
}

bool Emulator::setIdentity(int number, const DeviceIdentity& identity) {
  auto d = device(number);
  if (d) d->setIdentity(identity);
  return d != nullptr;
}

bool Emulator::setBootLoader(int number, bool bootLoader) {
  auto d = device(number);
  if (d) d->setBootLoader(bootLoader);
  return d != nullptr;
}

void Emulator::install() {
  platform::setHidBackend(this);
  installEmulatedDeviceList(this);
  installEmulatedUsb(this);
  installEmulatedMedia(this);
  // Lets the destructor's uninstall() do nothing when install() never ran.
  installed_ = true;
}

void Emulator::uninstall() {
  if (!installed_) return;
  // The HID backend is reset only while it is still this emulator, so a backend installed after it
  // is left alone.
  if (&platform::hidBackend() == this) platform::setHidBackend(nullptr);
  installEmulatedDeviceList(nullptr);
  installEmulatedUsb(nullptr);
  installEmulatedMedia(nullptr);
  installed_ = false;
}

platform::HidDeviceNode* Emulator::enumerate(uint16_t vendorId, uint16_t productId) {
  std::lock_guard guard(mutex_);
  rescanLocked();
  platform::HidDeviceNode* head = nullptr;
  // tail points at the link to fill next, so nodes are appended in order without walking the list.
  platform::HidDeviceNode** tail = &head;
  const int64_t now = wallClockMs();
  // hidraw lists the interfaces in the sysfs order of their USB devices.
  std::vector<std::shared_ptr<EmulatedDevice>> ordered;
  for (const auto& [n, d] : devices_) ordered.push_back(d);
  // stable_sort keeps number order among devices whose paths compare equal.
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
    return platform::sysfsOrderLess(usbSyspath(a->portPath()), usbSyspath(b->portPath()));
  });
  for (const auto& d : ordered) {
    DeviceState s = d->state();
    // Unlike snapshot, a device is listed only while its HID function is present.
    if (!s.hidPresent(now)) continue;
    if (vendorId != 0 && s.identity.vendorId != vendorId) continue;
    if (productId != 0 && s.identity.productId != productId) continue;
    auto* node = new platform::HidDeviceNode;
    node->path = d->hidPath();
    node->vendorId = s.identity.vendorId;
    node->productId = s.identity.productId;
    node->serialNumber = fromUtf8(s.identity.usbSerial);
    node->manufacturer = fromUtf8(s.identity.manufacturer);
    node->product = fromUtf8(s.identity.product);
    node->interfaceNumber = kHidInterfaceNumber;
    node->usbPort = d->portPath();
    *tail = node;
    tail = &node->next;
  }
  return head;
}

platform::HidDevice* Emulator::openPath(const char* path) {
  std::lock_guard guard(mutex_);
  std::string error;
  std::shared_ptr<EmulatedDevice> target;
  if (path) {
    rescanLocked();
    for (const auto& [n, d] : devices_)
      if (d->hidPath() == path) target = d;
  }
  std::optional<uint64_t> epoch;
  if (target)
    epoch = target->openHid(error);
  else
    error = std::string(path ? path : "(null)") + ": No such file or directory";
  std::lock_guard errorGuard(errorMutex_);
  if (!epoch) {
    lastError_ = error;
    return nullptr;
  }
  // A successful open clears the error left by an earlier failure.
  lastError_.clear();
  return new EmulatedHidDevice(std::move(target), *epoch);
}

void Emulator::close(platform::HidDevice* device) {
  if (!device) return;
  auto* emulated = dynamic_cast<EmulatedHidDevice*>(device);
  // A handle the real backend opened before this one was installed goes back to the real backend.
  if (!emulated) {
    // Opened through the real backend before this one was installed.
    platform::realHidBackend().close(device);
    return;
  }
  // The device is told the handle is closed before the handle is freed.
  emulated->device().closeHid();
  delete emulated;
}

std::string Emulator::lastError() const {
  std::lock_guard guard(errorMutex_);
  return lastError_;
}

std::string Emulator::writerLockFile(const std::string& path) {
  std::lock_guard guard(mutex_);
  std::filesystem::path file;
  if (dir_) {
    // Only a device folder of this emulator's, never a path made up by a caller.
    for (const auto& [n, d] : devices_)
      if (d->hidPath() == path) file = std::filesystem::path(path) / "writer.lock";
  } else if (path.rfind("emulator:dev", 0) == 0 && deviceNumber(path.substr(9)) > 0) {
    // Each in-memory emulator is a bus of its own: its devices share no lock with another's.
    if (memoryLockDir_.empty()) {
      std::string error;
      std::string base = os::privateRuntimeDir(error);
      if (base.empty()) base = std::filesystem::temp_directory_path().string();
      std::string pattern = base + "/tarvix-emulator-XXXXXX";
      // mkdtemp fills in the X's in place; on failure the empty result means no lock file.
      if (!::mkdtemp(pattern.data())) return {};
      memoryLockDir_ = pattern;
    }
    file = memoryLockDir_ / (path.substr(9) + ".lock");
  }
  if (file.empty()) return {};
  // O_NOFOLLOW refuses a symlink at the file itself; the file is only made here and its descriptor
  // is closed on return.
  const UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  return fd ? file.string() : std::string();
}

}  // namespace tarvix::emu
