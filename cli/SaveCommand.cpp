// tarvixctl save: the main window's "SAVE SETTING".

#include <ostream>

#include "cli/Cli.h"
#include "control/TxuvcApi.h"

namespace tarvix::cli {
namespace {

// This one string serves both the usage line and the operand error from expectOperands, so the two
// always agree.
constexpr char kSynopsis[] = "save [--all]";

void usage(std::ostream& out) {
  out << "Usage: tarvixctl [--emulate[=DIR]] [--device N] " << kSynopsis << "\n"
      << "Stores the device's current settings in the device, so that it keeps them when it\n"
         "restarts. With --all, every attached device in turn, each one's outcome behind its\n"
         "name; the exit status is 0 only when every device saved them.\n";
}

int save(Cli& cli) {
  // The lock returned by openForWriting is bound here and held until save returns, so the whole
  // write happens under it.
  auto [lock, device] = cli.openForWriting("a save of the settings");
  // For this call, success is a return of 0. The serial calls elsewhere treat a true return as
  // success.
  if (TXUVC_SAVE_SETTING(device->connection()) != 0)
    deviceFailed("TXUVC_SAVE_SETTING failed saving the settings (0x55 register 0x0F): the "
                 "device refused it or did not answer");
  cli.out << "Settings saved.\n";
  return kExitOk;
}

int run(Cli& cli, const Args& args) {
  if (wantsHelp(args)) {
    usage(cli.out);
    return kExitOk;
  }
  Args operands = args;
  const bool every = takeFlag(operands, "--all");
  expectOperands(operands, 0, 0, "save", kSynopsis);
  // With --all, forEachDevice calls save once per attached device; otherwise only the selected
  // device is saved. The flag is removed first, so expectOperands sees no operands.
  return every ? cli.forEachDevice([&] { return save(cli); }) : save(cli);
}

}  // namespace

extern const CommandGroup kSaveGroup{"save", "store the current settings in the device", usage,
                                     run};

}  // namespace tarvix::cli
