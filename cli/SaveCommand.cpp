// tarvixctl save: the main window's "SAVE SETTING".

#include <ostream>

#include "cli/Cli.h"
#include "control/TxuvcApi.h"

namespace tarvix::cli {
namespace {

constexpr char kSynopsis[] = "save";

void usage(std::ostream& out) {
  out << "Usage: tarvixctl [--emulate[=DIR]] [--device N] " << kSynopsis << "\n"
      << "Stores the device's current settings in the device, so that it keeps them when it\n"
         "restarts.\n";
}

int run(Cli& cli, const Args& args) {
  if (wantsHelp(args)) {
    usage(cli.out);
    return kExitOk;
  }
  expectOperands(args, 0, 0, "save", kSynopsis);
  auto [lock, device] = cli.openForWriting("a save of the settings");
  if (TXUVC_SAVE_SETTING(device->connection()) != 0)
    deviceFailed("TXUVC_SAVE_SETTING failed saving the settings (0x55 register 0x0F): the "
                 "device refused it or did not answer");
  cli.out << "Settings saved.\n";
  return kExitOk;
}

}  // namespace

extern const CommandGroup kSaveGroup{"save", "store the current settings in the device", usage,
                                     run};

}  // namespace tarvix::cli
