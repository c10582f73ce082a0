// tarvixctl names: the capture function names the device reports, as the options window
// reprograms them.

#include <functional>
#include <ostream>

#include "cli/Cli.h"
#include "control/TxuvcApi.h"
#include "platform/usb/HotplugMonitor.h"

namespace tarvix::cli {
namespace {

constexpr char kIntro[] =
    "Sets the names of the device's video and audio capture functions. They take effect when\n"
    "written to flash with 'names write-flash', after which the device restarts.";
// Counted in bytes of the string, so a character of several UTF-8 bytes counts each byte; an empty
// name passes.
constexpr size_t kMaxNameBytes = 30;

// Exactly one operand is accepted; the refusal of a name that is too long reports its size.
std::string checkedName(const Args& args, const char* topic, const char* synopsis) {
  expectOperands(args, 1, 1, topic, synopsis);
  if (args[0].size() > kMaxNameBytes)
    usageError(topic, "a capture function name is at most 30 bytes (got " +
                          std::to_string(args[0].size()) + ")");
  return args[0];
}

// The writer lock and the device are held from before the operation until the command returns; an
// operation that returns false ends the command through deviceFailed with the API's name.
int command(Cli& cli, const std::function<int(MyUVCControl*)>& operation, const char* name,
            const char* done) {
  auto [lock, device] = cli.openForWriting("a change of the capture names");
  if (!operation(device->connection()))
    deviceFailed(std::string(name) + " failed: the device refused it or did not answer");
  cli.out << done << "\n";
  return kExitOk;
}

int setVideo(Cli& cli, const Args& args) {
  const std::string name = checkedName(args, "names set-video", "names set-video TEXT");
  return command(
      cli, [&](MyUVCControl* c) { return TXUVC_SET_VIDEO_CAPTURE_FILTER_NAME(c, name.c_str()); },
      "TXUVC_SET_VIDEO_CAPTURE_FILTER_NAME",
      "Video capture name set; 'names write-flash' makes it take effect.");
}

int setAudio(Cli& cli, const Args& args) {
  const std::string name = checkedName(args, "names set-audio", "names set-audio TEXT");
  return command(
      cli, [&](MyUVCControl* c) { return TXUVC_SET_AUDIO_CAPTURE_FILTER_NAME(c, name.c_str()); },
      "TXUVC_SET_AUDIO_CAPTURE_FILTER_NAME",
      "Audio capture name set; 'names write-flash' makes it take effect.");
}

int clearVideo(Cli& cli, const Args& args) {
  expectOperands(args, 0, 0, "names clear-video", "names clear-video");
  // The API function itself is passed and converted to the std::function; it gets the connection
  // and reports success as its result.
  return command(cli, TXUVC_CLEAR_VIDEO_CAPTURE_FILTER_NAME,
                 "TXUVC_CLEAR_VIDEO_CAPTURE_FILTER_NAME", "Video capture name cleared.");
}

int clearAudio(Cli& cli, const Args& args) {
  expectOperands(args, 0, 0, "names clear-audio", "names clear-audio");
  return command(cli, TXUVC_CLEAR_AUDIO_CAPTURE_FILTER_NAME,
                 "TXUVC_CLEAR_AUDIO_CAPTURE_FILTER_NAME", "Audio capture name cleared.");
}

int writeFlash(Cli& cli, const Args& args) {
  expectOperands(args, 0, 0, "names write-flash", "names write-flash");
  // The monitor is created before the device is opened and written, so it already exists when the
  // write starts the restart that must be followed.
  auto monitor = cli.hotplugMonitor();
  auto [lock, device] = cli.openForWriting("a write of the capture names to flash");
  // Recorded while the device is still open, because after its restart it is found again by these
  // whereabouts.
  const Cli::Whereabouts where = Cli::whereabouts(*device);
  if (!TXUVC_UPDATE_CAPTURE_FILTER_NAME_TO_FLASH(device->connection()))
    deviceFailed("TXUVC_UPDATE_CAPTURE_FILTER_NAME_TO_FLASH failed: the device refused it or did "
                 "not answer");
  // Only the connection is closed before the restart; the lock stays held and is handed to
  // reopenAfterReset, so no other writer gets in while the device is gone.
  device.reset();
  cli.out << "Names written to flash; waiting for the device to restart...\n";
  cli.out.flush();
  device = cli.reopenAfterReset(*monitor, where, lock);
  // Zero-filled, so a product string the call does not fill prints as an empty name.
  char product[260] = {};
  device->connection()->GetHidProductString(product);
  cli.out << "Device Name: " << product << "\n";
  return kExitOk;
}

const Subcommand kSubcommands[] = {
    {"set-video", "TEXT", "Sets the video capture name (at most 30 bytes; empty clears it).", setVideo},
    {"set-audio", "TEXT", "Sets the audio capture name (at most 30 bytes; empty clears it).", setAudio},
    {"clear-video", "", "Clears the video capture name.", clearVideo},
    {"clear-audio", "", "Clears the audio capture name.", clearAudio},
    {"write-flash", "",
     "Writes the names to flash. The device restarts with them; the command waits for it and\n"
     "shows the name it then reports.",
     writeFlash},
};

void usage(std::ostream& out) { printSubcommands(out, "names", kIntro, kSubcommands); }
int run(Cli& cli, const Args& args) {
  return runSubcommand(cli, args, "names", kIntro, kSubcommands);
}

}  // namespace

extern const CommandGroup kNamesGroup{"names", "set the device's capture function names", usage,
                                      run};

}  // namespace tarvix::cli
