// tarvixctl end to end: the built program against an emulator folder, as a user runs it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CliRunner.h"

namespace {

using tarvix::test::CliProcess;
using tarvix::test::CliResult;
using tarvix::test::runTarvixctl;
using Args = std::vector<std::string>;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each test runs the built program as a child process against the emulator folder from the base
// fixture, so what one command changes (a signal, a fault, an added device, a saved setting) is
// seen by the next command in the same test.
class Tarvixctl : public tarvix::test::CliFolderTest {
 protected:
  // The emulator argument goes first because global options must come before the command (see the
  // "--device N goes before the command" case). For example, {"status"} becomes {emulate(),
  // "status"}.
  Args withFolder(const Args& args) const {
    Args all{emulate()};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  // Runs against the folder; a run must never end in a crash.
  CliResult ctl(const Args& args) {
    // A signal of 0 means the program ended by itself. EXPECT rather than ASSERT lets the caller
    // still read the exit code and output of a crashed run.
    CliResult r = runTarvixctl(withFolder(args));
    EXPECT_EQ(r.signal, 0) << "tarvixctl crashed: " << r.err;
    return r;
  }

  // Runs a command that must succeed.
  std::string ok(const Args& args) {
    CliResult r = ctl(args);
    // The output is returned even on a failed run, so the caller's own check reports what was
    // printed. args.at(0) needs a non-empty list; empty argument lists go through ctl instead.
    EXPECT_EQ(r.exitCode, 0) << args.at(0) << ": " << r.err;
    return r.out;
  }
};

// The exact text of the default emulated device, compared line for line and in the order the panel
// prints.
TEST_F(Tarvixctl, StatusShowsThePanelTexts) {
  EXPECT_EQ(ok({"status"}),
            "Manufacturer: Tarvix Emulator\n"
            "Device Name: QX4100 USB\n"
            "Firmware Version: 2024.12.31\n"
            "FPGA Version: 0A\n"
            "Signal Status: Signal Lock\n"
            "HDCP Status: No\n"
            "Resolution: 1920 x 1080 p\n"
            "Frame Rate: 60 fps\n"
            "Vendor & Product ID: 2E4C, 0151\n"
            "Audio Sample Rate: 48000 Hz\n"
            "Audio Input: HDMI\n"
            "Transfer Mode: Isochronous\n"
            "Active Input: HDMI\n");
  std::string json = ok({"status", "--json"});
  // Each pair is a substring check, so the key order in the JSON is free, but the ": " separator
  // and the quoting must match exactly.
  for (const char* pair :
       {"\"manufacturer\": \"Tarvix Emulator\"", "\"device_name\": \"QX4100 USB\"",
        "\"firmware_version\": \"2024.12.31\"", "\"fpga_version\": \"0A\"",
        "\"signal_locked\": true", "\"hdcp\": false", "\"width\": 1920", "\"height\": 1080",
        "\"interlaced\": false", "\"frame_rate\": 60", "\"fractional_rate\": false",
        "\"vendor_id\": \"2E4C\"", "\"product_id\": \"0151\"", "\"audio_input\": \"hdmi\"",
        "\"transfer_mode\": \"isochronous\"", "\"active_input\": 1"})
    EXPECT_TRUE(contains(json, pair)) << pair << " in " << json;
  // Together with the next check, the whole output is one object that starts with '{' and ends
  // with "}\n".
  EXPECT_EQ(json.front(), '{');
  EXPECT_EQ(json.substr(json.size() - 2), "}\n");
}

TEST_F(Tarvixctl, SignalsAsTheStatusPanelShowsThem) {
  // "emulator add" prints the new device's number. Device 2 gets its own vendor and product ID,
  // which the "extended status model" case below expects to see.
  ASSERT_EQ(ok({"emulator", "add", "--vid", "9FCD", "--pid", "CE43"}), "2\n");
  struct Case {
    const char* name;
    int device;
    Args signal;
    std::vector<const char*> lines;
  } cases[] = {
      {"interlaced, fractional, HDCP, second input", 1,
       {"1920x1080i50", "--fractional", "--hdcp", "--second-input"},
       {"Resolution: 1920 x 1080 i", "Frame Rate: 50 fps", "HDCP Status: Yes",
        "Active Input: SDI", "Audio Input: SDI", "\"height\": 1080", "\"interlaced\": true",
        "\"fractional_rate\": true", "\"active_input\": 2"}},
      {"second input without lock shows the first", 1, {"1280x720p60", "--unlocked", "--second-input"},
       {"Signal Status: No Signal", "Resolution: 1280 x 720 p", "Active Input: HDMI"}},
      {"no source", 1, {"none"},
       {"Signal Status: No Signal", "Resolution: 0 x 0 p", "Frame Rate: 0 fps",
        "\"signal_locked\": false"}},
      {"extended status model", 2, {"3840x2160p30", "--second-input", "--hdcp"},
       {"Resolution: 3840 x 2160 p", "Frame Rate: 30 fps", "HDCP Status: Yes",
        "Active Input: HDMI", "Vendor & Product ID: 9FCD, CE43"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This builds, for example, "emulator signal 1 1920x1080i50 --fractional --hdcp
    // --second-input" from the case's device and signal words.
    Args set{"emulator", "signal", std::to_string(c.device)};
    set.insert(set.end(), c.signal.begin(), c.signal.end());
    ok(set);
    std::string device = std::to_string(c.device);
    // The text panel and the JSON are joined so that each expected line may match in either. Lines
    // with quoted keys such as "\"interlaced\": true" can only come from the JSON.
    std::string text = ok({"--device", device, "status"}) + ok({"--device", device, "status", "--json"});
    // The cases run in order on the same folder. Each case sets its whole signal first, so a later
    // case does not depend on an earlier one's signal.
    for (const char* line : c.lines) EXPECT_TRUE(contains(text, line)) << line << " in\n" << text;
  }
}

TEST_F(Tarvixctl, AnAddedCardsAudioClockIsKeptAndShown) {
  // The new device is 2, added with an audio clock offset of -200.
  ASSERT_EQ(ok({"emulator", "add", "--audio-clock", "-200"}), "2\n");
  const std::string shown = ok({"emulator", "show"});
  EXPECT_TRUE(contains(shown, "USB serial none, audio clock -200 ppm\n")) << shown;
  // The earlier check proves the text "audio clock" appears at least once. Equal first and last
  // positions prove it appears exactly once, so device 1's entry shows no offset.
  EXPECT_EQ(shown.find("audio clock"), shown.rfind("audio clock")) << "device 1 keeps true time";
}

TEST_F(Tarvixctl, SecondDeviceIsReachedWithDevice2) {
  ASSERT_EQ(ok({"emulator", "add", "--product", "Second Box", "--serial", "SN000042"}), "2\n");
  // Each list row is the number, VID:PID, name and path. The path ends in "1-1" for device 1 and
  // in the serial for device 2, which was given --serial.
  EXPECT_EQ(ok({"list"}),
            "1  2E4C:0151  QX4100 USB  USB\\VID_2E4C&PID_0151\\1-1\n"
            "2  2E4C:0151  Second Box  USB\\VID_2E4C&PID_0151\\SN000042\n");
  EXPECT_TRUE(contains(ok({"--device", "2", "status"}), "Device Name: Second Box\n"));
  EXPECT_TRUE(contains(ok({"--device", "1", "status"}), "Device Name: QX4100 USB\n"));
  // --device 2 sends the OSD setting to the added device instead of the default device 1.
  ok({"--device", "2", "set", "osd", "on"});
  EXPECT_TRUE(contains(ok({"emulator", "show"}), "OSD on"));
  EXPECT_TRUE(contains(ok({"list", "--json"}), "\"number\": 2, \"vendor_id\": \"2E4C\", "
                                               "\"product_id\": \"0151\", \"name\": \"Second Box\""));

  // An unknown device number exits 3, the same code as having no device at all (see
  // NothingToOpenExits3).
  CliResult r = ctl({"--device", "3", "status"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(contains(r.err, "no device 3")) << r.err;
}

// The steps share one device and run in order, so each step relies on the ones before it. For
// example, "osd toggle" prints off only because the step before turned it on, the save count of 1
// comes from the single save, and the last step clears the video name that "names set-video" set.
TEST_F(Tarvixctl, SettingsReachTheDevice) {
  struct Step {
    Args command;
    const char* printed;  // in the command's output
    Args check;           // then run this
    const char* shows;    // and find this in its output
  } steps[] = {
      {{"set", "audio-input", "line-in"}, "Audio Input: Line-in", {"status"}, "Audio Input: Line-in\n"},
      {{"set", "audio-input", "hdmi+mic"}, "Audio Input: HDMI + Mic", {"status", "--json"},
       "\"audio_input\": \"hdmi+mic\""},
      {{"set", "osd", "on"}, "OSD: on", {"emulator", "show"}, "OSD on"},
      {{"set", "osd", "toggle"}, "OSD: off", {"emulator", "show"}, "OSD off"},
      {{"set", "video-input", "2"}, "Video Input: 2 (SDI)", {"status"}, "Active Input: SDI\n"},
      {{"set", "video-input", "1"}, "Video Input: 1 (HDMI)", {"status"}, "Active Input: HDMI\n"},
      {{"save"}, "Settings saved.", {"emulator", "show"}, "settings saved 1 times"},
      {{"set", "transfer-mode", "bulk"}, "Transfer Mode: Bulk\n", {"status"}, "Transfer Mode: Bulk\n"},
      {{"set", "transfer-mode", "isochronous"}, "Transfer Mode: Isochronous\n", {"status"},
       "Transfer Mode: Isochronous\n"},
      {{"i2c", "write", "55", "08", "02"}, "Wrote 1 byte.", {"status"}, "Audio Input: Mic\n"},
      {{"i2c", "read", "55", "00", "7"}, "01 80 07 38 04 3C 14\n", {"i2c", "read", "0x55", "0x02", "4"},
       "18 0C 1F 0A\n"},
      {{"serial", "set", "A1B2C3D4"}, "Serial number set.", {"emulator", "show"}, "serial \"A1B2C3D4\""},
      {{"serial", "clear"}, "Serial number cleared.", {"emulator", "show"}, "serial \"\""},
      {{"names", "set-video", "Cam A"}, "Video capture name set", {"emulator", "show"}, "video \"Cam A\""},
      {{"names", "write-flash"}, "Device Name: Cam A\n", {"list"}, "Cam A"},
      // No bytes: the register alone, which clears a name.
      {{"i2c", "write", "55", "02"}, "Wrote 0 bytes.", {"emulator", "show"}, "names: video \"\","},
  };
  // Each step's command must succeed and print its text, and then a separate check command must
  // show the effect.
  for (const Step& s : steps) {
    // The trace names the first two words of the command, or just one when the command has only
    // one word.
    SCOPED_TRACE(s.command.at(0) + " " + (s.command.size() > 1 ? s.command[1] : ""));
    std::string printed = ok(s.command);
    EXPECT_TRUE(contains(printed, s.printed)) << printed;
    std::string shown = ok(s.check);
    EXPECT_TRUE(contains(shown, s.shows)) << shown;
  }
}

// Device refusals exit 1, and the message names the failing operation. The fault words are passed
// after "emulator fault 1". refuse-report takes a hex report number: 0B is used for the writes and
// 09 for the reads.
TEST_F(Tarvixctl, RefusalsExit1NamingTheOperation) {
  struct Case {
    Args fault;
    Args command;
    std::vector<std::string> message;
  } cases[] = {
      {{"refuse-report", "0B"}, {"set", "osd", "on"}, {"TXUVC_ENABLE_OSD failed"}},
      {{"refuse-report", "0B"}, {"set", "audio-input", "mic"}, {"TXUVC_SET_AUDIO_INPUT failed"}},
      {{"refuse-report", "0B"}, {"save"}, {"TXUVC_SAVE_SETTING failed saving the settings"}},
      {{"refuse-report", "0B"}, {"set", "transfer-mode", "bulk"}, {"TXUVC_SET_TRANSFER_MODE failed"}},
      {{"refuse-report", "0B"}, {"serial", "set", "A1B2C3D4"}, {"TXUVC_SET_SERIAL_NUMBER failed"}},
      {{"refuse-report", "0B"}, {"names", "clear-audio"}, {"TXUVC_CLEAR_AUDIO_CAPTURE_FILTER_NAME failed"}},
      {{"refuse-report", "0B"}, {"i2c", "write", "55", "07", "01"}, {"TXUVC_WRITE_I2C_DATA failed"}},
      {{"refuse-report", "09"}, {"i2c", "read", "55", "00", "1"}, {"TXUVC_READ_I2C_DATA failed"}},
      {{"refuse-report", "09"}, {"status"}, {"did not answer", "GetVideoFormatPollingRead", "GetFirmwareVer"}},
      {{"hid-open-fails"}, {"status"}, {folder.string() + "/dev1: Permission denied", "70-tarvix.rules", "udevadm"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.at(0) + " with " + c.fault.at(0));
    // The fault from the previous case would otherwise stay set and change this case's result.
    ok({"emulator", "fault", "1", "clear"});
    Args fault{"emulator", "fault", "1"};
    fault.insert(fault.end(), c.fault.begin(), c.fault.end());
    ok(fault);
    // The hid-open-fails case expects the device path under the folder with "Permission denied",
    // plus hints naming the rules file and udevadm.
    CliResult r = ctl(c.command);
    EXPECT_EQ(r.exitCode, 1);
    for (const auto& part : c.message) EXPECT_TRUE(contains(r.err, part)) << part << " in\n" << r.err;
  }
  // A device that does not answer still shows the panel, with the values of a failed read.
  ok({"emulator", "fault", "1", "clear"});
  // The loop ends with hid-open-fails still set, so it is cleared before report 09 is refused
  // again.
  ok({"emulator", "fault", "1", "refuse-report", "09"});
  // Status still exits 1 here, but it prints the panel, and a failed firmware read shows as
  // 2000.00.00.
  EXPECT_TRUE(contains(ctl({"status"}).out, "Firmware Version: 2000.00.00\n"));
}

TEST_F(Tarvixctl, NothingToOpenExits3) {
  // Device 1 is the only device. Once it is unplugged, every command that opens a device exits 3
  // with "no device", even watch with a count of 1.
  ok({"emulator", "unplug", "1"});
  for (const Args& args : {Args{"status"}, Args{"list"}, Args{"set", "osd", "on"},
                           Args{"watch", "--count", "1"}, Args{"i2c", "read", "55", "00", "1"}}) {
    SCOPED_TRACE(args.at(0));
    CliResult r = ctl(args);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(contains(r.err, "no device")) << r.err;
  }
  // Plugging in a number the emulator never had is also exit 3, with a message that names the
  // emulated device.
  CliResult r = ctl({"emulator", "plug", "7"});
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(contains(r.err, "no emulated device 7")) << r.err;
}

// Usage errors exit 2, and every message must include a "Try 'tarvixctl " hint. Because withFolder
// always adds --emulate, the --record case fails on the mutual exclusion rather than on the
// recording itself.
TEST_F(Tarvixctl, BadInputExits2AndSaysWhatIsAccepted) {
  struct Case {
    Args args;
    const char* says;
  } cases[] = {
      {{}, "missing command; one of: list, status"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"--quiet", "status"}, "unknown option '--quiet'; options are --emulate[=DIR], --record FILE"},
      {{"--record", "run.rec", "status"}, "--emulate, --record and --replay exclude each other"},
      {{"--keep-serial", "status"}, "--keep-serial goes with --record FILE"},
      {{"--device", "0", "status"}, "--device must be a number from 1"},
      {{"--device", "two", "status"}, "--device must be a number from 1"},
      {{"--device"}, "--device needs a number"},
      {{"status", "--device", "2"}, "--device N goes before the command"},
      {{"status", "now"}, "too many arguments; usage: status [--all] [--json]"},
      {{"check", "--all", "--device", "2"}, "--all and --device N exclude each other"},
      {{"check", "--expect"}, "--expect needs a value"},
      {{"firmware", "update", "fw.bit", "--json"}, "--json goes with --all"},
      {{"list", "--all"}, "unknown option '--all'"},
      {{"set"}, "missing subcommand; one of: audio-input, transfer-mode, osd, video-input"},
      {{"set", "volume", "3"}, "unknown subcommand 'volume'"},
      {{"set", "audio-input"}, "missing argument; usage: set audio-input hdmi|line-in"},
      {{"set", "audio-input", "spdif"}, "one of: hdmi, line-in, mic, hdmi+line-in, hdmi+mic"},
      {{"set", "transfer-mode", "interrupt"}, "one of: isochronous, bulk"},
      {{"set", "osd", "blink"}, "one of: on, off, toggle"},
      {{"set", "video-input", "3"}, "one of: 1 (HDMI), 2"},
      {{"i2c", "read", "80", "00", "1"}, "ADDR must be hexadecimal, 00 to 7F"},
      {{"i2c", "read", "55", "1FF", "1"}, "REG must be hexadecimal, 00 to FF"},
      {{"i2c", "read", "55", "00", "0"}, "COUNT must be a number from 1 to 32"},
      {{"i2c", "read", "55", "00", "33"}, "COUNT must be a number from 1 to 32"},
      {{"i2c", "write", "55", "00", "1G"}, "BYTE must be hexadecimal"},
      {{"names", "set-video", std::string(31, 'n')}, "at most 30 bytes (got 31)"},
      {{"serial", "set", "A1B2C3D"}, "exactly 8 ASCII letters or digits"},
      {{"serial", "set", "A1B2C3D45"}, "exactly 8 ASCII letters or digits"},
      {{"serial", "set", "A1B2-3D4"}, "exactly 8 ASCII letters or digits"},
      {{"watch", "--count", "0"}, "--count must be a number from 1"},
      {{"watch", "--count"}, "--count needs a value"},
      {{"emulator", "signal", "1", "1920x1080"}, "WIDTHxHEIGHT, p or i, then the frame rate"},
      {{"emulator", "signal", "1", "1920x1081i60"}, "even for i"},
      {{"emulator", "signal", "1", "1920x1080p999"}, "rate 1 to 255"},
      {{"emulator", "signal", "1", "none", "--hdcp"}, "'none' takes no options"},
      {{"emulator", "add", "--vid", "12345"}, "--vid must be hexadecimal, 0000 to FFFF"},
      {{"emulator", "add", "--firmware", "2024.13.01/0A"}, "YYYY.MM.DD/FF"},
      {{"emulator", "add", "--product", std::string(127, 'p')}, "at most 126 characters"},
      {{"emulator", "add", "--audio-clock", "20000"}, "--audio-clock must be a number from -10000"},
      {{"emulator", "fault", "1", "register", "100", "01"}, "the register must be hexadecimal"},
      {{"emulator", "fault", "1", "melt"}, "one of: refuse-report HEX, hid-open-fails"},
      {{"emulator", "unplug", "x"}, "N must be a number"},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The trailing space after each word only affects the trace label.
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    CliResult r = ctl(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    EXPECT_TRUE(contains(r.err, "Try 'tarvixctl ")) << r.err;
  }
  // Refused input changed nothing.
  std::string show = ok({"emulator", "show"});
  EXPECT_TRUE(contains(show, "signal: 1920x1080p60\n")) << show;
  EXPECT_FALSE(contains(show, "device 2"));
  EXPECT_TRUE(contains(show, "faults: none"));

  // Without the fixture folder, an emulator command asks for --emulate=DIR. A path under
  // /proc/version cannot be a folder, so that run exits 2 as well.
  CliResult noFolder = runTarvixctl({"emulator", "show"});
  EXPECT_EQ(noFolder.exitCode, 2);
  EXPECT_TRUE(contains(noFolder.err, "need --emulate=DIR")) << noFolder.err;
  CliResult badFolder = runTarvixctl({"--emulate=/proc/version/x", "list"});
  EXPECT_EQ(badFolder.exitCode, 2);
  EXPECT_TRUE(contains(badFolder.err, "cannot use the emulator folder")) << badFolder.err;
}

TEST_F(Tarvixctl, HelpOnEveryLevel) {
  // These cover help on every level, given either as --help or -h.
  const Args helps[] = {
      {"--help"},
      {"list", "--help"},
      {"status", "--help"},
      {"watch", "--help"},
      {"save", "--help"},
      {"set", "--help"},
      {"set", "transfer-mode", "--help"},
      {"i2c", "-h"},
      {"i2c", "write", "--help"},
      {"names", "--help"},
      {"names", "write-flash", "--help"},
      {"serial", "set", "--help"},
      {"emulator", "--help"},
      {"emulator", "signal", "--help"},
  };
  for (const Args& args : helps) {
    SCOPED_TRACE(args.at(0) + " " + (args.size() > 1 ? args[1] : ""));
    CliResult r = ctl(args);
    EXPECT_EQ(r.exitCode, 0);
    // A return of 0 from rfind with start 0 means the output begins with "Usage: tarvixctl ".
    EXPECT_EQ(r.out.rfind("Usage: tarvixctl ", 0), 0u) << r.out;
    // The help must name the most specific word given. For example, {"i2c", "-h"} must mention
    // "i2c", {"set", "transfer-mode", "--help"} must mention "transfer-mode", and {"--help"} must
    // mention "--help".
    EXPECT_TRUE(contains(r.out, args.size() > 1 && args[1] != "--help" && args[1] != "-h"
                                    ? args[1]
                                    : args[0]));
  }
  // A subcommand's help is its own.
  std::string osd = ok({"set", "osd", "--help"});
  // The osd help shows its own choices and does not mention the sibling transfer-mode subcommand.
  EXPECT_TRUE(contains(osd, "on|off|toggle"));
  EXPECT_FALSE(contains(osd, "transfer-mode"));
}

// The once-a-second poll while another process changes the emulator's folder: a new signal, an
// unplug and plug, and a transfer-mode change that restarts the device.
TEST_F(Tarvixctl, WatchFollowsChangesMadeByAnotherProcess) {
  ok({"emulator", "show"});
  // CliProcess runs watch in the background on the same folder. waitFor returns whether the text
  // showed up in its output, so each step waits for the watcher before making the next change.
  CliProcess watch(withFolder({"watch"}));
  ASSERT_TRUE(watch.waitFor("Signal Status: Signal Lock, Resolution: 1920 x 1080 p, Frame Rate: "
                            "60 fps, HDCP Status: No, Active Input: HDMI\n"))
      << watch.output();

  ok({"emulator", "signal", "1", "1280x720p50", "--hdcp"});
  ASSERT_TRUE(watch.waitFor("Resolution: 1280 x 720 p, Frame Rate: 50 fps, HDCP Status: Yes"))
      << watch.output();

  ok({"emulator", "unplug", "1"});
  // An unplug prints two lines: the USB device with its VID:PID leaving, then a waiting line while
  // no device is present.
  ASSERT_TRUE(watch.waitFor("USB device 1-1 (2E4C:0151) left")) << watch.output();
  ASSERT_TRUE(watch.waitFor("waiting: no device")) << watch.output();
  ok({"emulator", "plug", "1"});
  ASSERT_TRUE(watch.waitFor("device 1 is back: QX4100 USB")) << watch.output();

  EXPECT_TRUE(contains(ok({"set", "transfer-mode", "bulk"}), "Transfer Mode: Bulk"));
  // Per the comment above the test, the transfer-mode change restarts the device, so the watcher
  // must report "is back" a second time.
  EXPECT_TRUE(watch.waitFor("is back", 10, 2)) << watch.output();

  // Watch must end with no signal and exit code 0, which makes the end of a watch run a normal
  // exit.
  CliResult r = watch.finish(true);
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // In the order it happened, and the signal printed once per change.
  const std::string& out = r.out;
  // These are first positions. A missing text gives npos, which is larger than any position, so
  // the ordering checks below fail if it is missing.
  size_t newSignal = out.find("1280 x 720 p");
  size_t left = out.find("left");
  size_t back = out.find("is back");
  EXPECT_LT(newSignal, left);
  EXPECT_LT(left, back);
  // A second search that starts after the first 1920 x 1080 p must find nothing, so the starting
  // signal is printed once. It is not reprinted when the device comes back with the same signal.
  EXPECT_EQ(out.find("1920 x 1080 p", out.find("1920 x 1080 p") + 1), std::string::npos) << out;
}

TEST_F(Tarvixctl, WatchJsonPrintsEverySecond) {
  // With --count 2 the output is one "opened" line plus two status lines, and then watch exits on
  // its own.
  CliResult r = ctl({"watch", "--json", "--count", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines;
  // The output is split on newlines. Text after the last newline is not collected.
  for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.out.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_TRUE(contains(lines[0], "\"event\": \"opened\", \"device\": 1")) << lines[0];
  for (int i = 1; i < 3; ++i) {
    EXPECT_TRUE(contains(lines[i], "\"event\": \"status\", \"signal_locked\": true")) << lines[i];
    EXPECT_TRUE(contains(lines[i], "\"width\": 1920, \"height\": 1080")) << lines[i];
  }
}

// The device code's diagnostic log would bury the answers: it is on standard error only with
// --verbose, and never on standard output.
TEST_F(Tarvixctl, DiagnosticLogOnlyWithVerbose) {
  // Without --verbose, nothing tagged [TARVIX] may reach standard error.
  CliResult quiet = ctl({"status"});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_FALSE(contains(quiet.err, "[TARVIX]")) << quiet.err;
  CliResult verbose = ctl({"--verbose", "status"});
  ASSERT_EQ(verbose.exitCode, 0) << verbose.err;
  // With --verbose, the device code's log lines reach standard error, including the audio-input
  // read that status makes.
  EXPECT_TRUE(contains(verbose.err, "[TARVIX] MyUVCControl::GetAudioInput : 0 \n")) << verbose.err;
  // Logging must not change standard output at all.
  EXPECT_EQ(verbose.out, quiet.out);
}

TEST_F(Tarvixctl, InMemoryEmulatorForOneRun) {
  // A bare --emulate, without a folder, uses a device held in memory for this run only.
  CliResult r = runTarvixctl({"--emulate", "status"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "Vendor & Product ID: 2E4C, 0151\n"));
  // Nothing is kept: a change is gone in the next run.
  EXPECT_EQ(runTarvixctl({"--emulate", "emulator", "unplug", "1"}).exitCode, 0);
  // List would exit 3 if the unplug from the run before had been kept. It succeeds because each
  // run starts with a fresh device.
  EXPECT_EQ(runTarvixctl({"--emulate", "list"}).exitCode, 0);
}

}  // namespace
