// tarvixctl set: the main window's setting commands (audio input, transfer mode, OSD) and the
// video input selection.

#include <ostream>

#include "cli/Cli.h"
#include "presentation/StatusText.h"
#include "control/TxuvcApi.h"
#include "platform/usb/HotplugMonitor.h"

namespace tarvix::cli {
namespace {

constexpr char kIntro[] =
    "Changes a setting of the device (or, with --all, of every attached device) and reports\n"
    "what the device then has.";

// Joins the names with ", ": {"on", "off"} gives "on, off". It lists the accepted tokens in error
// messages.
std::string choices(std::span<const char* const> names) {
  std::string out;
  for (const char* n : names) out += (out.empty() ? "" : ", ") + std::string(n);
  return out;
}

int audioInput(Cli& cli, const Args& args) {
  expectOperands(args, 1, 1, "set audio-input", "set audio-input hdmi|line-in|mic|hdmi+line-in|hdmi+mic");
  // The token's index in kAudioInputTokens is the value sent to the device, so the table's order
  // must match the device's numbering. The loop covers five entries, as many as the usage string
  // lists.
  int value = -1;
  for (int v = 0; v < 5; ++v)
    if (args[0] == kAudioInputTokens[v]) value = v;
  if (value < 0)
    usageError("set audio-input",
               "unknown audio input '" + args[0] + "'; one of: " + choices(kAudioInputTokens));
  // Audio input is changed through plain open(), without the write lock that transfer mode and
  // serial changes take.
  auto device = cli.open();
  if (!TXUVC_SET_AUDIO_INPUT(device->connection(), value))
    deviceFailed("TXUVC_SET_AUDIO_INPUT failed: the device refused the audio input or did not answer");
  // The value is read back so the output shows what the device really has. The caption also
  // depends on whether the first input is presented, which comes from the signal read below.
  int now = 0;
  if (!TXUVC_GET_AUDIO_INPUT(device->connection(), &now))
    deviceFailed("TXUVC_GET_AUDIO_INPUT failed after the change: the device did not answer");
  VideoStatus signal;
  device->readSignal(signal);
  cli.out << "Audio Input: " << audioInputCaption(now, presentsFirstInput(signal)) << "\n";
  // The read-back caption is printed before the mismatch is reported, so the user sees the
  // device's actual value either way.
  if (now != value)
    deviceFailed(std::string("the device reports audio input ") + kAudioInputTokens[now] +
                 ", not " + kAudioInputTokens[value]);
  return kExitOk;
}

int transferMode(Cli& cli, const Args& args) {
  expectOperands(args, 1, 1, "set transfer-mode", "set transfer-mode isochronous|bulk");
  int mode = -1;
  // Isochronous is 1 and bulk is 0, the same encoding that GetTransferMode reports below.
  if (args[0] == "isochronous") mode = 1;
  if (args[0] == "bulk") mode = 0;
  if (mode < 0)
    usageError("set transfer-mode",
               "unknown transfer mode '" + args[0] + "'; one of: isochronous, bulk");
  // Listening before the write: the device leaves the bus as soon as it takes the mode.
  auto monitor = cli.hotplugMonitor();
  auto [lock, device] = cli.openForWriting("a change of the transfer mode");
  // The device's location is saved while it is still open, so reopenAfterReset can find the same
  // device once it returns.
  const Cli::Whereabouts where = Cli::whereabouts(*device);
  // Writing the mode restarts the device; for the mode it already has, that is all it does.
  int current = -1;
  device->connection()->GetTransferMode(&current);
  if (current == mode) {
    cli.out << "Transfer Mode: " << (mode ? "Isochronous" : "Bulk")
            << " (already; nothing was changed)\n";
    return kExitOk;
  }
  if (!TXUVC_SET_TRANSFER_MODE(device->connection(), mode))
    deviceFailed("TXUVC_SET_TRANSFER_MODE failed: the device refused the mode or did not answer");
  // The connection is dropped before the device leaves the bus. The lock is kept and passed to
  // reopenAfterReset, so no other writer slips in during the restart.
  device.reset();
  cli.out << "Transfer mode written; waiting for the device to restart...\n";
  // Flushing makes the waiting message appear before the possibly long wait for the device.
  cli.out.flush();
  device = cli.reopenAfterReset(*monitor, where, lock);
  // -1 stays in place if the returned device does not answer, which the next check catches.
  int isochronous = -1;
  device->connection()->GetTransferMode(&isochronous);
  if (isochronous < 0) deviceFailed("GetTransferMode failed: the device came back but did not answer");
  cli.out << "Transfer Mode: " << (isochronous ? "Isochronous" : "Bulk") << "\n";
  if (isochronous != mode)
    deviceFailed(std::string("the device came back in ") + (isochronous ? "isochronous" : "bulk") +
                 " mode, not " + args[0]);
  return kExitOk;
}

// toggle reads the state and sends the opposite. State 1 means on and leads to TXUVC_DISABLE_OSD;
// any other value leads to TXUVC_ENABLE_OSD.
int osd(Cli& cli, const Args& args) {
  expectOperands(args, 1, 1, "set osd", "set osd on|off|toggle");
  const std::string& what = args[0];
  if (what != "on" && what != "off" && what != "toggle")
    usageError("set osd", "unknown OSD setting '" + what + "'; one of: on, off, toggle");
  auto device = cli.open();
  MyUVCControl* c = device->connection();
  int result = 0;
  const char* operation = nullptr;
  if (what == "on") {
    result = TXUVC_ENABLE_OSD(c);
    operation = "TXUVC_ENABLE_OSD";
  } else if (what == "off") {
    result = TXUVC_DISABLE_OSD(c);
    operation = "TXUVC_DISABLE_OSD";
  } else {
    int state = 0;
    if (!TXUVC_GET_OSD(c, &state)) deviceFailed("TXUVC_GET_OSD failed: the device did not answer");
    result = state == 1 ? TXUVC_DISABLE_OSD(c) : TXUVC_ENABLE_OSD(c);
    operation = state == 1 ? "TXUVC_DISABLE_OSD" : "TXUVC_ENABLE_OSD";
  }
  // For the OSD enable and disable calls, a return of 0 is success.
  if (result != 0)
    deviceFailed(std::string(operation) + " failed: the device refused it or did not answer");
  int state = -1;
  // A negative state counts as no answer even when the call itself succeeded. The printed state is
  // the one read back, not the one requested.
  if (!TXUVC_GET_OSD(c, &state) || state < 0)
    deviceFailed("TXUVC_GET_OSD failed after the change: the device did not answer");
  cli.out << "OSD: " << (state == 1 ? "on" : "off") << "\n";
  return kExitOk;
}

int videoInput(Cli& cli, const Args& args) {
  expectOperands(args, 1, 1, "set video-input", "set video-input 1|2");
  if (args[0] != "1" && args[0] != "2")
    usageError("set video-input", "unknown video input '" + args[0] +
                                      "'; one of: 1 (HDMI), 2 (the second input: SDI or HDMI 2)");
  const bool second = args[0] == "2";
  auto device = cli.open();
  if (!TXUVC_SET_VIDEO_INPUT(device->connection(),
                             second ? TXUVC_VIDEO_INPUT_SECOND : TXUVC_VIDEO_INPUT_FIRST))
    deviceFailed("TXUVC_SET_VIDEO_INPUT failed: the device refused the input or did not answer");
  // The caption depends on the model: "HDMI 1"/"HDMI 2" on a device with two HDMI inputs,
  // otherwise "HDMI"/"SDI". The input is not read back.
  const bool alternate = device->connection()->HasTwoHdmiInputs();
  cli.out << "Video Input: " << args[0] << " ("
          << (alternate ? (second ? "HDMI 2" : "HDMI 1") : (second ? "SDI" : "HDMI")) << ")\n";
  return kExitOk;
}

const Subcommand kSubcommands[] = {
    {"audio-input", "hdmi|line-in|mic|hdmi+line-in|hdmi+mic",
     "The audio the device captures: embedded in the video input, line-in, microphone, or\n"
     "embedded audio mixed with line-in or microphone.",
     audioInput},
    {"transfer-mode", "isochronous|bulk",
     "The USB transfer mode. The device restarts to take it; the command waits for it to come\n"
     "back and reports the mode it then has. The mode the device already has changes nothing.",
     transferMode},
    {"osd", "on|off|toggle", "The device's on-screen display.", osd},
    {"video-input", "1|2", "The active video input: 1 HDMI, 2 the second input (SDI, or HDMI 2).",
     videoInput},
};

constexpr char kAll[] =
    "With --all (anywhere after 'set') the change is made on every attached device in turn;\n"
    "each device's lines are shown behind its name, its failure on standard error, and the\n"
    "exit status is 0 only when every device took the change.";

void usage(std::ostream& out) {
  printSubcommands(out, "set", kIntro, kSubcommands);
  out << "\n" << kAll << "\n";
}

int run(Cli& cli, const Args& argsIn) {
  Args args = argsIn;
  // --all is removed wherever it stands, so it may follow the subcommand. A help request always
  // takes the single-device path and never fans out.
  if (!takeFlag(args, "--all") || wantsHelp(args))
    return runSubcommand(cli, args, "set", kIntro, kSubcommands);
  // forEachDevice runs the whole subcommand once per device with the same arguments, so bad
  // arguments are reported by each run.
  return cli.forEachDevice([&] { return runSubcommand(cli, args, "set", kIntro, kSubcommands); });
}

}  // namespace

extern const CommandGroup kSetGroup{"set", "change the audio input, transfer mode, OSD or video input",
                                    usage, run};

}  // namespace tarvix::cli
