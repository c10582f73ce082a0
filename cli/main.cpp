// tarvixctl: everything the main window does, from a terminal.
//   tarvixctl [--emulate[=DIR]] [--device N] COMMAND [ARGS...]

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <unistd.h>
#include <optional>
#include <span>
#include <string>

#include "cli/Cli.h"
#include "common/TerminalText.h"
#include "common/log.h"
#include "emulator/Emulator.h"
#include "preview/CaptureGraphFactory.h"

namespace tarvix::cli {

// The command groups, in the order --help lists them. Adding a group: write
// cli/<Name>Command.cpp defining `extern const CommandGroup k<Name>Group` and add one
// X(k<Name>Group) line here.
#define TARVIX_COMMAND_GROUPS(X) \
  X(kListGroup)                  \
  X(kStatusGroup)                \
  X(kCheckGroup)                 \
  X(kWatchGroup)                 \
  X(kSetGroup)                   \
  X(kSaveGroup)                  \
  X(kI2cGroup)                   \
  X(kNamesGroup)                 \
  X(kSerialGroup)                \
  X(kPreviewGroup)               \
  X(kFirmwareGroup)              \
  X(kEdidGroup)                  \
  X(kEmulatorGroup)

// Declares each group as an extern object defined in its own file; the second macro expands the
// same list into kGroups, so the order of --help and the order of dispatch can never differ.
#define TARVIX_DECLARE_GROUP(g) extern const CommandGroup g;
TARVIX_COMMAND_GROUPS(TARVIX_DECLARE_GROUP)
#define TARVIX_GROUP_ADDRESS(g) &g,
const CommandGroup* const kGroups[] = {TARVIX_COMMAND_GROUPS(TARVIX_GROUP_ADDRESS)};

namespace {

void printUsage(std::ostream& out) {
  out << "Usage: tarvixctl [--emulate[=DIR] | --record FILE | --replay FILE] [--device N] COMMAND [ARGS...]\n"
         "Lists, reads and sets USB capture devices.\n\n"
         "Options (before the command):\n"
         "  --emulate       use an emulated device kept in memory for this run\n"
         "  --emulate=DIR   use the emulated devices kept in folder DIR (created when missing),\n"
         "                  shared with other runs and processes\n"
         "  --record FILE   run the command on the real devices and keep, in FILE, their description\n"
         "                  and every HID exchange, for a bug report (serial numbers masked unless\n"
         "                  --keep-serial is given)\n"
         "  --replay FILE   run the command against such a recording instead of the devices\n"
         "  --device N      the device to use, counting from 1 in the order of 'list' (default 1)\n"
         "  --verbose       also show the diagnostic log on standard error (TARVIX_TRACE=1 adds\n"
         "                  the trace lines)\n"
         "  --help          this help; 'tarvixctl COMMAND --help' for a command's\n"
         "  --version       the program's version\n\n"
         "Commands:\n";
  for (const CommandGroup* g : kGroups) {
    std::string name = g->name;
    // Pads the name with spaces to a 10-character column, or truncates a longer one to 10, so each
    // summary starts at the same column; "firmware" becomes "firmware  ".
    name.resize(10, ' ');
    out << "  " << name << g->summary << "\n";
  }
  out << "\nExit status: 0 done, 1 the device refused or failed (also \"device busy\" when another\n"
         "program is changing the device), 2 bad usage or input, 3 no such device, 4 cancelled\n"
         "at a confirmation prompt (nothing was written).\n"
         "\n"
         "Production line example (every attached card at once; each command exits 0 only when\n"
         "every card passed, 3 when none is attached):\n"
         "  tarvixctl firmware update FPGA.bit --all --yes   # all cards written in parallel,\n"
         "                                                   # then a table: outcome, version, time\n"
         "  tarvixctl check --all --expect CHECK.ITEMS.TXT   # each card against the expected\n"
         "                                                   # name, IDs, firmware, resolution, rate\n"
         "  tarvixctl save --all                             # store each card's settings\n"
         "  tarvixctl check --all --json > cards.json        # the same check for a script\n";
}

// Every group's name in kGroups order, joined with ", ", for the "missing command" and "unknown
// command" errors; empty only if kGroups were.
std::string groupNames() {
  std::string names;
  for (const CommandGroup* g : kGroups) names += (names.empty() ? "" : ", ") + std::string(g->name);
  return names;
}

// Global options up to the command's name; returns the index of the command.
size_t parseGlobalOptions(Cli& cli, const Args& args) {
  // The loop stops at the first argument that is not an option (the command word, a lone "-", or
  // --help, -h or --version), leaving that index for run() to examine.
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--emulate") {
      cli.options.emulate = true;
    } else if (a.rfind("--emulate=", 0) == 0) {
      std::string dir = a.substr(std::strlen("--emulate="));
      if (dir.empty()) usageError("", "--emulate=DIR needs a folder name");
      cli.options.emulate = true;
      cli.options.emulateDir = dir;
    } else if (a == "--verbose") {
      tarvix::setDiagnosticsShown(true);
    } else if (a == "--keep-serial") {
      cli.options.keepSerial = true;
    } else if (a == "--record" || a == "--replay" || a.rfind("--record=", 0) == 0 ||
               a.rfind("--replay=", 0) == 0) {
      // Both spellings share this branch, and so do both "--record FILE" and "--record=FILE"; the
      // prefix alone tells record from replay.
      const bool record = a.rfind("--record", 0) == 0;
      const char* name = record ? "--record" : "--replay";
      std::string file;
      if (a.find('=') == std::string::npos) {
        if (i + 1 >= args.size()) usageError("", std::string(name) + " needs a file: " + name + " FILE");
        // Consumes the next argument as the file even when it begins with a dash, and advances i
        // so the loop does not treat it as an option.
        file = args[++i];
      } else {
        file = a.substr(a.find('=') + 1);
      }
      // Catches "--record=" and "--replay=" with nothing after the sign.
      if (file.empty()) usageError("", std::string(name) + " needs a file: " + name + " FILE");
      (record ? cli.options.record : cli.options.replay) = file;
    } else if (a == "--device" || a.rfind("--device=", 0) == 0) {
      std::string value;
      if (a == "--device") {
        if (i + 1 >= args.size()) usageError("", "--device needs a number: --device N");
        value = args[++i];
      } else {
        value = a.substr(std::strlen("--device="));
      }
      cli.options.device = parseNumber(value, 1, 999, "--device", "");
    } else if (a.size() > 1 && a[0] == '-' && a != "--help" && a != "-h" && a != "--version") {
      usageError("", "unknown option '" + a + "'; options are --emulate[=DIR], --record FILE, --replay FILE, --keep-serial, --device N, --verbose, --help, --version");
    } else {
      break;
    }
  }
  // Checked after the whole option list, so the order of options does not matter; a second source
  // such as "--emulate --replay F" is refused whichever comes first.
  const int sources = (cli.options.emulate ? 1 : 0) + (cli.options.record ? 1 : 0) + (cli.options.replay ? 1 : 0);
  if (sources > 1) usageError("", "--emulate, --record and --replay exclude each other");
  if (cli.options.keepSerial && !cli.options.record) usageError("", "--keep-serial goes with --record FILE");
  return i;
}

// --help and --version are recognised only in the command position, after the global options, and
// they return before beginSession, so neither starts a session.
int run(Cli& cli, const Args& args) {
  size_t at = parseGlobalOptions(cli, args);
  if (at == args.size()) usageError("", "missing command; one of: " + groupNames());
  if (args[at] == "--help" || args[at] == "-h") {
    printUsage(cli.out);
    return kExitOk;
  }
  if (args[at] == "--version") {
    cli.out << "tarvixctl " << TARVIX_VERSION << "\n";
    return kExitOk;
  }
  std::string commandLine;
  // Joins the command and its arguments with single spaces; ["check", "--all"] becomes "check
  // --all".
  for (size_t k = at; k < args.size(); ++k) commandLine += (k == at ? "" : " ") + args[k];
  cli.beginSession(commandLine);
  for (const CommandGroup* g : kGroups) {
    if (args[at] != g->name) continue;
    // rest holds only what follows the group's name, so the group never sees its own name.
    Args rest(args.begin() + static_cast<long>(at) + 1, args.end());
    // A group with subcommands answers --help at each level itself.
    if (rest.size() >= 1 && (rest[0] == "--help" || rest[0] == "-h")) {
      g->usage(cli.out);
      return kExitOk;
    }
    return g->run(cli, rest);
  }
  // Reached only when no group's name equals the argument exactly.
  usageError("", "unknown command '" + args[at] + "'; one of: " + groupNames());
}

// A change the emulator could not keep in its folder (a full disk) fails the command, whatever
// the command made of it.
int withLostChanges(Cli& cli, int code) {
  // Without a started emulator the code passes through unchanged.
  emu::Emulator* emulator = cli.startedEmulator();
  if (!emulator) return code;
  std::vector<std::string> said;
  for (const std::string& failure : emulator->takeWriteFailures()) {
    // A transfer the host retried fails the same way again.
    if (std::find(said.begin(), said.end(), failure) != said.end()) continue;
    // Flushes standard output once, before the first message, so that on a shared terminal earlier
    // answers appear before the error.
    if (said.empty()) std::cout.flush();
    said.push_back(failure);
    std::cerr << "tarvixctl: emulator: the device's state could not be written (" << failure
              << "); the change is lost\n";
  }
  // Only a success is turned into kExitDeviceFailed; a command that already failed keeps its own
  // code, so kExitUsage with lost writes stays kExitUsage.
  return said.empty() || code != kExitOk ? code : kExitDeviceFailed;
}

// On a terminal, names and texts the devices and files bring are shown, not obeyed.
class TerminalEscaping {
 public:
  // Only streams attached to a terminal get an escaping buffer; pipes and files keep their
  // original buffer and receive raw bytes.
  TerminalEscaping() {
    if (::isatty(STDOUT_FILENO)) out_.emplace(std::cout, std::cout.rdbuf());
    if (::isatty(STDERR_FILENO)) err_.emplace(std::cerr, std::cerr.rdbuf());
  }

 private:
  struct Installed {
    // stream and target are initialised before safe, which wraps target; rdbuf then routes the
    // stream through safe.
    Installed(std::ostream& stream, std::streambuf* target) : stream(stream), target(target), safe(target) {
      stream.rdbuf(&safe);
    }
    // flush pushes pending output through safe before the original buffer is restored; safe's own
    // destructor runs after this body and releases any held 0xC2 into target.
    ~Installed() {
      stream.flush();
      stream.rdbuf(target);
    }
    std::ostream& stream;
    std::streambuf* target;
    TerminalSafeBuf safe;
  };
  std::optional<Installed> out_, err_;
};

}  // namespace
}  // namespace tarvix::cli

int main(int argc, char** argv) {
  using namespace tarvix::cli;
  // argv[0] is left out, so args begins at the first option or command.
  Args args(argv + 1, argv + argc);
  // The device code's diagnostic lines would drown the answers; --verbose or TARVIX_TRACE=1
  // brings them back.
  tarvix::setDiagnosticsShown(tarvix::traceEnabled());
  tarvix::preview::InstallCaptureGraphs();
  int code = kExitOk;
  // Constructed before cli and destroyed after the inner block, so everything Cli prints,
  // including endSession's output, passes through the escaping buffers.
  TerminalEscaping escaping;
  {
    Cli cli(std::cout, std::cerr);
    try {
      code = run(cli, args);
    } catch (const CliError& e) {
      // Flushed first so the error message follows any answer already written to standard output.
      std::cout.flush();
      std::cerr << "tarvixctl: " << e.message << "\n";
      // The help hint is printed only for usage errors; a helpTopic of "set" gives "Try 'tarvixctl
      // set --help'.".
      if (e.code == kExitUsage)
        std::cerr << "Try 'tarvixctl " << (e.helpTopic.empty() ? "" : e.helpTopic + " ")
                  << "--help'.\n";
      code = e.code;
    } catch (const std::exception& e) {
      std::cout.flush();
      std::cerr << "tarvixctl: " << e.what() << "\n";
      // Any other exception counts as a device failure.
      code = kExitDeviceFailed;
    }
    // Both calls run inside the block while cli is still alive, with lost emulator writes taken
    // into account before endSession sees the code.
    code = withLostChanges(cli, code);
    code = cli.endSession(code);
  }
  std::cout.flush();
  return code;
}
