#pragma once
// A record, per device, of a firmware update that has begun to change the flash and has not
// been seen to finish: written before the first erase, removed once the whole image was
// written and the device reset. Whatever ends the update early (a crash, SIGKILL, a pulled
// plug, a refused page) leaves it behind, so the next open of that device can say that the
// update must be run again: nothing else shows a half-erased FPGA area.
//
// Files in $XDG_STATE_HOME/tarvix/ (else ~/.local/state/tarvix/), one per device, named after
// its instance identifier. Any thread; each call is one whole file operation.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "maintenance/FlashPlan.h"

namespace tarvix::maint {

struct UpdateJournalEntry {
  std::string instanceId;  // the device, as discovery names it
  std::string usbPort;     // where it was plugged in; empty when not known
  ImageKind kind = ImageKind::Bit;
  std::string file;  // the image being written
  std::time_t started = 0;
};

class UpdateJournal {
 public:
  // The folder the records live in; empty when neither XDG_STATE_HOME nor HOME is usable.
  static std::string folder();

  // Writes (or replaces) the record of entry.instanceId. False with `error` when it cannot be
  // written.
  static bool record(const UpdateJournalEntry& entry, std::string& error);
  // Removes the record of `instanceId`, if any.
  static void clear(const std::string& instanceId);
  // The record of `instanceId`; nullopt when there is none, or it is not a record of ours.
  static std::optional<UpdateJournalEntry> find(const std::string& instanceId);

  // What to tell the user: "The last update of this card's FPGA firmware was interrupted
  // (started 2026-12-13 10:32:05, file /home/u/fw.bit): its flash may be partly erased; run
  // that update again before using the card."
  static std::string describe(const UpdateJournalEntry& entry);
};

}  // namespace tarvix::maint
