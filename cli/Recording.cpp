// tarvixctl --record and --replay: a run on the real cards kept in one file for a bug report,
// and a run against such a file.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "cli/Cli.h"
#include "common/files.h"
#include "control/DeviceEnumeration.h"
#include "emulator/Replay.h"
#include "platform/usb/HidBackend.h"
#include "platform/usb/HidRecording.h"
#include "platform/usb/UdevDeviceList.h"

namespace tarvix::cli {
namespace {

// Largest file that --replay accepts: 64 << 20 is 67,108,864 bytes. A larger file is refused after
// stat, before its contents are read into memory.
constexpr off_t kMaxRecordingBytes = off_t{64} << 20;

}  // namespace

// This must run before any command reaches a device. With --replay it builds an emulator from the
// parsed file and installs it; with --record it wraps the real HID backend. Each replay failure
// goes through usageError, so a bad file stops the run before any command starts. Replay is tested
// first, so when both options are given only the replay takes effect.
void Cli::beginSession(const std::string& commandLine) {
  commandLine_ = commandLine;
  if (options.replay) {
    const std::string& file = *options.replay;
    // Calling stat before reading gives each of three cases its own message: a missing path,
    // something that is not a regular file (a directory or a device node), and a file over the
    // size limit.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) usageError("", "cannot replay " + file + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) usageError("", "cannot replay " + file + ": not a regular file");
    if (st.st_size > kMaxRecordingBytes)
      usageError("", "cannot replay " + file + ": larger than any recording (" +
                         std::to_string(st.st_size) + " bytes)");
    const auto text = readFile(file);
    if (!text) usageError("", "cannot replay " + file + ": it cannot be read");
    std::string why;
    auto recording = platform::parseRecording(*text, why);
    if (!recording) usageError("", "cannot replay " + file + ": " + why);
    replay_ = std::make_unique<emu::Replay>(std::move(*recording));
    replay_->install();
  } else if (options.record) {
    // The recorder wraps the real backend and collects the exchanges. recorder_ owns it while the
    // global backend pointer refers to it, so recorder_ must outlive that registration.
    recorder_ = std::make_unique<platform::RecordingHidBackend>(platform::realHidBackend());
    platform::setHidBackend(recorder_.get());
  }
}

// Without --record this returns the command's code untouched. Otherwise it writes the recording,
// and the code changes only if that write fails.
int Cli::endSession(int code) {
  if (!recorder_) return code;
  // The recorder is unhooked before the device enumeration below, and before recorder_ could be
  // destroyed.
  platform::setHidBackend(nullptr);
  // Every capture card attached, with whatever hangs below it: the one the command used, and
  // the others that may have confused it.
  std::vector<DeviceInfo> cards;
  std::vector<std::string> ports;
  EnumerateCaptureDevices(cards, &ports);
  std::vector<platform::UsbDeviceRecord> records;
  platform::UdevDeviceList::readUsbDevices(records);
  std::vector<std::string> syspaths, serials;
  for (const platform::UsbDeviceRecord& r : records) {
    // Only USB devices whose port path matches one reported for the capture cards are kept.
    // syspaths and serials are pushed together, so they stay index-aligned.
    if (std::find(ports.begin(), ports.end(), r.portPath) == ports.end()) continue;
    syspaths.push_back(r.syspath);
    serials.push_back(r.serial);
  }
  platform::HidRecording recording{commandLine_, platform::describeUsbDevices(syspaths),
                                   recorder_->exchanges()};
  // Unless keepSerial is set, every serial of a kept device is masked throughout the recording
  // before it is formatted and written.
  if (!options.keepSerial)
    for (const std::string& serial : serials) platform::maskText(recording, serial);
  std::string error;
  if (!writeFileAtomically(*options.record, platform::formatRecording(recording), 0644, error)) {
    err << "tarvixctl: the recording could not be written: " << error << "\n";
    // A failed write turns a successful run into kExitDeviceFailed. An earlier failure keeps its
    // own code.
    return code == kExitOk ? kExitDeviceFailed : code;
  }
  err << "tarvixctl: recorded " << recording.exchanges.size() << " HID exchanges with "
      << syspaths.size() << " device" << (syspaths.size() == 1 ? "" : "s") << " into "
      << *options.record << (options.keepSerial ? "" : " (serial numbers masked)") << "\n";
  return code;
}

}  // namespace tarvix::cli
