// tarvixctl serial: the serial number the device reports.

#include <algorithm>
#include <cctype>
#include <ostream>

#include "cli/Cli.h"
#include "control/TxuvcApi.h"

namespace tarvix::cli {
namespace {

constexpr char kIntro[] = "Sets or clears the device's serial number.";
// A serial must be exactly this length. The usageError text spells the length as 8, so the two
// must change together.
constexpr size_t kSerialChars = 8;

int set(Cli& cli, const Args& args) {
  expectOperands(args, 1, 1, "serial set", "serial set TEXT");
  const std::string& serial = args[0];
  // The check runs before the device is opened, so a bad value never takes the write lock.
  // "AB12cd34" passes; "AB12cd3" (7 characters) and "AB12-d34" (a dash) fail. Only the ASCII
  // ranges are tested, so no locale can admit other letters.
  const bool valid = serial.size() == kSerialChars &&
                     std::all_of(serial.begin(), serial.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                              (c >= 'a' && c <= 'z');
                     });
  if (!valid)
    usageError("serial set", "a serial number is exactly 8 ASCII letters or digits (got '" +
                                 serial + "')");
  auto [lock, device] = cli.openForWriting("a change of the serial number");
  // Here success is a true return, unlike TXUVC_SAVE_SETTING, which returns 0 on success.
  if (!TXUVC_SET_SERIAL_NUMBER(device->connection(), serial.c_str()))
    deviceFailed("TXUVC_SET_SERIAL_NUMBER failed: the device refused it or did not answer");
  cli.out << "Serial number set.\n";
  return kExitOk;
}

int clear(Cli& cli, const Args& args) {
  expectOperands(args, 0, 0, "serial clear", "serial clear");
  // Clearing takes the same write lock and reason text as setting, since both change the serial
  // number.
  auto [lock, device] = cli.openForWriting("a change of the serial number");
  if (!TXUVC_CLEAR_SERIAL_NUMBER(device->connection()))
    deviceFailed("TXUVC_CLEAR_SERIAL_NUMBER failed: the device refused it or did not answer");
  cli.out << "Serial number cleared.\n";
  return kExitOk;
}

// Each entry holds a name, its operand text, its help and its handler. runSubcommand picks the
// entry by the first argument and hands it the rest.
const Subcommand kSubcommands[] = {
    {"set", "TEXT", "Sets the serial number: exactly 8 ASCII letters or digits.", set},
    {"clear", "", "Clears the serial number.", clear},
};

void usage(std::ostream& out) { printSubcommands(out, "serial", kIntro, kSubcommands); }
int run(Cli& cli, const Args& args) {
  return runSubcommand(cli, args, "serial", kIntro, kSubcommands);
}

}  // namespace

extern const CommandGroup kSerialGroup{"serial", "set or clear the device's serial number", usage,
                                       run};

}  // namespace tarvix::cli
