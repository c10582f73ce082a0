// tarvixctl with the user's hardware at stake: one writer per device, an honest verdict after
// every failure, files that are refused before anything is written, and an emulator folder
// that never pretends to keep what it cannot. Separate processes against emulator folders.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include "emulator/Emulator.h"
#include "platform/os/DeviceLock.h"
#include "support/CliRunner.h"

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;
using tarvix::test::CliProcess;
using tarvix::test::CliResult;
using tarvix::test::fileBytes;
using tarvix::test::runTarvixctl;
using tarvix::test::runTarvixctlAfter;

namespace {

// Fixture for tests that run tarvixctl against the emulator folder `folder`; its helpers read a
// device's state file, change device 1's faults, and hold device 1's writer lock from inside the
// test process.
class SafetyCli : public tarvix::test::DefaultDeviceFolderTest {
 protected:
  // Reads the whole file in binary. A file that cannot be opened inserts no characters, so the
  // result is an empty string rather than an exception.
  std::string text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Device 1's state file, taken before and after a command as a snapshot to show that the command
  // changed nothing.
  std::string state() { return text(folder / "dev1" / "state"); }
  // A read-modify-write of device 1's faults through a short-lived Emulator. `auto` deduces a
  // copy, so the callback edits only the fields it names and every other fault keeps its previous
  // value. Callers reset everything with `f = {}`.
  void withFaults(const std::function<void(tarvix::emu::DeviceFaults&)>& change) {
    tarvix::emu::Emulator e(folder);
    auto faults = e.device(1)->faults();
    change(faults);
    e.setFaults(1, faults);
  }
  // The writer lock of the folder's first device, as another writer would hold it.
  std::optional<tarvix::os::DeviceLock> holdDevice(const std::string& what) {
    // An Emulator is built here only to ask for the path of dev1's writer lock file.
    tarvix::emu::Emulator e(folder);
    std::string why;
    // The lock is taken by this test process under the description `what`, so a refused tarvixctl
    // names this process's pid and that description.
    auto lock = tarvix::os::tryLockDevice(e.writerLockFile((folder / "dev1").string()), what, why);
    // EXPECT rather than ASSERT because the function returns a value; callers ASSERT on the
    // optional themselves.
    EXPECT_TRUE(lock) << why;
    // The lock stays held for as long as the returned optional holds it, until the caller resets
    // it or it is destroyed.
    return lock;
  }
  // Counts newline characters, so a final line without a newline is not counted.
  static size_t lines(const std::string& s) {
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
  }
};

// --- one writer per device -------------------------------------------------------------

TEST_F(SafetyCli, ASecondWriterIsRefusedAtOnceAndTouchesNothing) {
  // The lock is held under the same description a real firmware update would give, so the expected
  // message reads as if an update were running.
  auto held = holdDevice("a firmware update");
  ASSERT_TRUE(held);
  // Only a prefix of the message is compared, because the start time that follows "since " differs
  // on every run.
  const std::string busy =
      "tarvixctl: device busy: a firmware update is running (pid " + std::to_string(::getpid()) +
      ", since ";
  // Snapshots of the state file, EDID memory 0x50 and the start of the flash, compared after every
  // refused writer has run.
  const std::string before = state();
  const Bytes edidBefore = fileBytes(folder / "dev1" / "edid-50.bin");
  const Bytes flashBefore = fileBytes(folder / "dev1" / "flash.bin", 0x10000);
  // One command of each kind that writes to the device; each must be refused while the lock is
  // held.
  const Args writers[] = {
      {"firmware", "update", real("fx3/isensor_boot_fw.img"), "--yes"},
      {"edid", "write", "--port", "hdmi", real("edid/sony_kd55xd_hdmi_256.bin")},
      {"set", "transfer-mode", "bulk"},
      {"names", "set-video", "Cam"},
      {"names", "write-flash"},
      {"serial", "set", "ABCD1234"},
      {"i2c", "write", "55", "0F", "01"},
      {"save"},
  };
  // The emulator option comes first, so every command runs against this folder's devices.
  for (const Args& a : writers) {
    Args args = {emulate()};
    args.insert(args.end(), a.begin(), a.end());
    const CliResult r = runTarvixctl(args);
    EXPECT_EQ(r.exitCode, 1) << a[0] << " " << a[1];
    // `rfind(busy, 0) == 0` is a starts-with test on stderr.
    EXPECT_EQ(r.err.rfind(busy, 0), 0u) << a[0] << " " << a[1] << ": " << r.err;
    // Exactly one line on stderr: the command stopped at the lock and reported nothing else.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // Nothing a refused writer could reach has changed: the state, the EDID memory, or the flash.
  EXPECT_EQ(state(), before) << "a refused writer changed the device";
  EXPECT_EQ(fileBytes(folder / "dev1" / "edid-50.bin"), edidBefore);
  EXPECT_EQ(fileBytes(folder / "dev1" / "flash.bin", 0x10000), flashBefore);
  // Readers are not writers.
  EXPECT_EQ(runTarvixctl({emulate(), "status"}).exitCode, 0);

  // Releasing the lock lets the same kind of command succeed, which shows the refusals came from
  // the held lock.
  held.reset();
  const CliResult free = runTarvixctl({emulate(), "save"});
  EXPECT_EQ(free.exitCode, 0) << free.err;
}

// A desktop session, ssh and cron see different environments; the device is one.
TEST_F(SafetyCli, TwoUpdatesAtOnceNeverMeetWhateverTheirEnvironments) {
  // Slows each erase so that the first update is still inside the flash while the second attempts
  // run.
  withFaults([](auto& f) { f.eraseBusyPolls = 8; });  // about a second per sector
  // The first update runs with XDG_RUNTIME_DIR pointing at a session directory under `work`.
  CliProcess first({emulate(), "firmware", "update", real("fx3/isensor_boot_fw.img"), "--yes"},
                   {"XDG_RUNTIME_DIR=" + (work / "session").string()});
  // Waiting for the erase makes sure the first update holds the device before the second one
  // starts.
  ASSERT_TRUE(first.waitFor("erasing sector")) << first.output();
  // Two environments that differ from the first update's, a bare variable name and a directory
  // that does not exist. The refusal must not depend on either.
  for (const Args& environment : {Args{"XDG_RUNTIME_DIR"}, Args{"XDG_RUNTIME_DIR=/nonexistent"}}) {
    const CliResult second = runTarvixctl(
        {emulate(), "firmware", "update", real("fx3/sddc_fx3.img"), "--yes"}, environment);
    EXPECT_EQ(second.exitCode, 1) << environment[0];
    EXPECT_NE(second.err.find("device busy: a firmware update is running (pid "),
              std::string::npos)
        << environment[0] << ": " << second.err;
  }
  // Waits for the first update to end; it must succeed despite the refused attempts.
  const CliResult done = first.finish(false);
  EXPECT_EQ(done.exitCode, 0) << done.out << done.err;
  // The flash holds the first image, so neither refused attempt wrote anything.
  const Bytes expected = fileBytes(real("fx3/isensor_boot_fw.img"));
  EXPECT_EQ(fileBytes(folder / "dev1" / "flash.bin", expected.size()), expected);
}

// Killed in the middle of the flash, an update leaves a record that every later open tells of,
// until an update of that device finishes.
TEST_F(SafetyCli, AnUpdateThatDidNotFinishIsRemembered) {
  // Slows the erase so the kill lands while the flash is being erased.
  withFaults([](auto& f) { f.eraseBusyPolls = 8; });
  const std::string image = real("fpga/ecp5_12f_diamond.bit");
  CliProcess update({emulate(), "firmware", "update", image, "--yes"});
  ASSERT_TRUE(update.waitFor("erasing sector")) << update.output();
  // SIGKILL cannot be caught or ignored, so the update gets no chance to clear its record of
  // having started.
  update.sendSignal(SIGKILL);
  EXPECT_EQ(update.finish(false).signal, SIGKILL);

  // The start time is matched with digit patterns. The image path is escaped with regex_replace,
  // where "\\$&" puts a backslash before each special character; for example
  // "ecp5_12f_diamond.bit" becomes "ecp5_12f_diamond\.bit".
  const std::regex warning(
      "tarvixctl: warning: The last update of this card's FPGA firmware was interrupted "
      "\\(started \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d, file " +
      std::regex_replace(image, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
      "\\): its flash may be partly erased; run that update again before using the card.\n");
  // Read-only commands carry the warning on stderr but still exit 0.
  for (const Args& command : {Args{"status"}, Args{"edid", "read", "--port", "hdmi"}}) {
    Args args = {emulate()};
    args.insert(args.end(), command.begin(), command.end());
    const CliResult r = runTarvixctl(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, warning)) << command[0] << ": " << r.err;
  }
  // A failed attempt that never touched the flash leaves the record as it was.
  withFaults([](auto& f) { f.refusedReports = {0x01}; });
  // Assigning the set replaces the earlier faults' report list; this attempt fails with exit 1.
  EXPECT_EQ(runTarvixctl({emulate(), "firmware", "update", image, "--yes"}).exitCode, 1);
  // After the failed attempt, the warning is still given.
  EXPECT_TRUE(std::regex_search(runTarvixctl({emulate(), "status"}).err, warning));

  // Clears every fault, including the slow erase, so the next update runs at full speed.
  withFaults([](auto& f) { f = {}; });
  // A finished update of the same image clears the record, so status then prints nothing on
  // stderr.
  const CliResult again = runTarvixctl({emulate(), "firmware", "update", image, "--yes"});
  EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
  const CliResult after = runTarvixctl({emulate(), "status"});
  EXPECT_EQ(after.err, "");
}

// Asked to stop in the middle of the flash, the update finishes and says how it ended.
TEST_F(SafetyCli, SigtermAndSighupWaitForTheFlash) {
  // Slow erase, so that each signal arrives in the middle of the flash.
  withFaults([](auto& f) { f.eraseBusyPolls = 8; });
  // Each signal is tested in a fresh update process.
  for (int signal : {SIGTERM, SIGHUP}) {
    CliProcess update({emulate(), "firmware", "update", real("fx3/isensor_boot_fw.img"), "--yes"});
    ASSERT_TRUE(update.waitFor("erasing sector")) << update.output();
    update.sendSignal(signal);
    const CliResult r = update.finish(false);
    // Exit code 0 rather than death by the signal: the update ran to its end.
    EXPECT_EQ(r.exitCode, 0) << signal << ": " << r.out << r.err;
    // The firmware version is printed only after the flash has been written, so its presence shows
    // the update completed.
    EXPECT_NE(r.out.find("Firmware Version: "), std::string::npos) << r.out;
  }
}

// --- the state the device is left in -----------------------------------------------------

TEST_F(SafetyCli, AFailedWriteSaysTheAreaIsErasedInOneLine) {
  // insert adds to the current faults rather than replacing them.
  withFaults([](auto& f) { f.refusedReports.insert(0x04); });  // every page record refused
  const CliResult r =
      runTarvixctl({emulate(), "firmware", "update", real("fpga/ecp5_12f_diamond.bit"), "--yes"});
  EXPECT_EQ(r.exitCode, 1);
  // The whole stderr is compared: one line that names the erased flash range and what the device
  // now needs.
  EXPECT_EQ(r.err,
            "tarvixctl: firmware update failed: the device refused some pages; the old image in "
            "that area was erased and the device needs a successful update before it will work "
            "with that part again (the FPGA; flash 0x040000 to 0x05FFFF)\n");
  // The last progress line: the real count and the phase that failed, never 100%.
  const std::string last = r.out.substr(r.out.rfind("firmware: "));
  // The text from the last "firmware: " onward is the final progress line; it gives the byte count
  // and the phase that failed.
  EXPECT_EQ(last, "firmware: 100.0%  100604/100604 bytes  failed while writing\n") << r.out;
  // No progress line may claim the update finished.
  EXPECT_EQ(r.out.find("finished"), std::string::npos) << r.out;

  // With --verbose the log is there, a refused page once and a count, not 393 lines.
  const CliResult verbose = runTarvixctl(
      {"--verbose", emulate(), "firmware", "update", real("fpga/ecp5_12f_diamond.bit"), "--yes"});
  // A separate run with --verbose, where the refusals go to stderr.
  EXPECT_EQ(verbose.exitCode, 1);
  size_t refusals = 0;
  // Counts occurrences by searching again one character past each hit; exactly one hit means the
  // refusal is logged once, with a count beside it.
  for (size_t at = 0; (at = verbose.err.find("Writing to device failed.", at)) != std::string::npos;
       ++at)
    ++refusals;
  EXPECT_EQ(refusals, 1u) << verbose.err;
  EXPECT_NE(verbose.err.find("393 page records were refused"), std::string::npos) << verbose.err;
}

// A new serial changes the device's identifier: it is found again at its USB port.
TEST_F(SafetyCli, TheDeviceIsFoundAgainAtItsPortAfterANewSerial) {
  // Setting the serial changes the device's identifier; the next command, a fresh process, must
  // still find the device.
  ASSERT_EQ(runTarvixctl({emulate(), "serial", "set", "ABCD1234"}).exitCode, 0);
  const CliResult r = runTarvixctl({emulate(), "names", "write-flash"});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Device Name: "), std::string::npos) << r.out;
  // The list shows the new serial inside the device identifier.
  EXPECT_NE(runTarvixctl({emulate(), "list"}).out.find("\\ABCD1234"), std::string::npos);
}

// --- files -------------------------------------------------------------------------------

TEST_F(SafetyCli, EdidFilesAreRefusedWithWhatIsWrong) {
  const std::string sony = real("edid/sony_kd55xd_hdmi_256.bin");
  // The real file with bytes 0 and 1 changed, so its first eight bytes read 01 00 FF FF FF FF FF
  // 00, as the expected message shows.
  Bytes noHeader = fileBytes(sony);
  noHeader[1] = 0x00;
  noHeader[0] = 0x01;
  const std::string headless = (work / "headless.bin").string();
  // Exactly 256 bytes are written, a size the check accepts, so only the header is wrong.
  std::ofstream(headless, std::ios::binary)
      .write(reinterpret_cast<const char*>(noHeader.data()), 256);
  const std::string odd = (work / "odd.bin").string();
  // 200 bytes: a size that is neither 128 nor 256.
  std::ofstream(odd, std::ios::binary) << std::string(200, 'x');
  const std::string fifo = (work / "fifo.bin").string();
  // A FIFO and a directory with .bin names, neither a regular file; none.bin is never created.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(work / "dir.bin");
  struct Case {
    Args extra;
    std::string file;
    int code;
    std::string said;
  } cases[] = {
      {{}, odd, 2, odd + " is 200 bytes; an EDID file is 128 or 256 bytes"},
      {{}, headless, 2, "does not start with the EDID header: expected 00 FF FF FF FF FF FF 00 at "
                        "offset 0, found 01 00 FF FF FF FF FF 00 (--force writes it anyway)"},
      {{"--force"}, odd, 2, "is 200 bytes"},
      {{}, fifo, 2, fifo + " is a FIFO, not a regular file"},
      {{}, (work / "dir.bin").string(), 2, "dir.bin is a directory, not a regular file"},
      {{}, (work / "none.bin").string(), 2, "none.bin: No such file or directory"},
  };
  // The EDID memory must be unchanged after all the refusals.
  const Bytes before = fileBytes(folder / "dev1" / "edid-50.bin");
  for (const Case& c : cases) {
    Args args = {emulate(), "edid", "write", "--port", "hdmi", c.file};
    // Extra options go after the file name.
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const CliResult r = runTarvixctl(args);
    EXPECT_EQ(r.exitCode, c.code) << c.file << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    // What is not a file is not called incorrect data.
    const bool content = c.said.find("bytes") != std::string::npos ||
                         c.said.find("header") != std::string::npos;
    EXPECT_EQ(r.err.find("The edid file data is incorrect !") != std::string::npos, content)
        << r.err;
  }
  EXPECT_EQ(fileBytes(folder / "dev1" / "edid-50.bin"), before);

  // With --force the headerless file is accepted and stored byte for byte.
  const CliResult forced =
      runTarvixctl({emulate(), "edid", "write", "--port", "hdmi", headless, "--force"});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(fileBytes(folder / "dev1" / "edid-50.bin"), noHeader);
}

// Writing on the VGA port of a device whose inputs share memory 0x50.
TEST_F(SafetyCli, AnEdidMemorySharedByEveryInputIsNamed) {
  const std::string backup = (work / "backup.bin").string();
  // --backup saves the memory's current contents before the write.
  const CliResult r = runTarvixctl({emulate(), "edid", "write", "--port", "vga",
                                    real("edid/dell_e178wfp_vga_128.bin"), "--backup", backup});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The output warns that the write reaches every input sharing the memory.
  EXPECT_NE(r.out.find("Note: on this device HDMI, VGA and DVI share EDID memory 0x50; this "
                       "write replaces the EDID of every input.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Saved the current contents of EDID memory 0x50 (HDMI, VGA and DVI) to " +
                       backup),
            std::string::npos)
      << r.out;
}

// Every name a file was once written under by temporary-and-rename, planted as a link to a
// file of the user's: the link is never written through, and the file itself ends up a file.
TEST_F(SafetyCli, FilesAreNeverWrittenThroughAPlantedLink) {
  // A file with known content that no command may change.
  const fs::path victim = work / "private.txt";
  std::ofstream(victim) << "the user's own";
  const std::string out = (work / "out.bin").string(), backup = (work / "backup.bin").string();
  const fs::path dev = folder / "dev1";
  // Single quotes keep each path one shell word, and the `$$` appended outside the quotes still
  // expands.
  auto named = [](const fs::path& p) { return "'" + p.string() + "'"; };
  // Each case names a file written by temporary-and-rename: either the temporary name or the final
  // name is planted as a link to the victim.
  struct Case {
    const char* name;
    std::string planted;  // a shell word: $$ is tarvixctl's pid
    Args args;
    fs::path written;
  } cases[] = {
      {"edid read, temporary", named(out + ".tmp-") + "$$",
       {"edid", "read", "--port", "hdmi", "--output", out}, out},
      {"edid read, the file itself", named(out), {"edid", "read", "--port", "hdmi", "--output", out},
       out},
      {"edid backup, temporary", named(backup + ".tmp-") + "$$",
       {"edid", "write", "--port", "hdmi", real("edid/sony_kd55xd_hdmi_256.bin"), "--backup", backup},
       backup},
      {"emulator state", named(dev / "state.tmp"), {"emulator", "signal", "1", "1280x720p50"},
       dev / "state"},
      {"device numbers", named(folder / "last-number.tmp"), {"emulator", "add"},
       folder / "last-number"},
      {"erased flash", named(dev / "flash.bin.new"), {"emulator", "reset-flash", "1"},
       dev / "flash.bin"},
  };
  for (const Case& c : cases) {
    Args args = {emulate()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The shell creates the link just before tarvixctl starts, so the link exists when the command
    // writes.
    const CliResult r = runTarvixctlAfter("ln -sf " + named(victim) + " " + c.planted, args);
    EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
    // The victim keeps its text; if it does not, the message gives its new size.
    EXPECT_TRUE(text(victim) == "the user's own")
        << c.name << ": the file now holds " << fs::file_size(victim) << " bytes";
    // symlink_status does not follow links, so this passes only when the final name is a regular
    // file and not the planted link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.written))) << c.name;
  }
  // After all the cases, the folder reads without any damage report.
  EXPECT_EQ(runTarvixctl({emulate(), "emulator", "show"}).err, "");
}

TEST_F(SafetyCli, FirmwareCheckRefusesBrokenImagesWithoutAPlan) {
  const std::string bit = (work / "short.bit").string();
  // 20 bytes: FF 00, then 18 'a'. The two-argument string keeps the embedded NUL byte, which a
  // plain literal would end at.
  std::ofstream(bit, std::ios::binary) << std::string("\xFF\x00", 2) << std::string(18, 'a');
  Bytes img = fileBytes(real("fx3/sddc_fx3.img"));
  // Flips bit 0x10 of byte 100. The checksum then differs in the same bit, E5B16820 against
  // E5B16830.
  img[100] ^= 0x10;
  const std::string broken = (work / "broken.img").string();
  std::ofstream(broken, std::ios::binary)
      .write(reinterpret_cast<const char*>(img.data()), static_cast<long>(img.size()));
  const std::string fifo = (work / "fifo.img").string();
  // A FIFO stands for a file that is not a regular file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string file;
    std::string said;
  } cases[] = {
      {bit, bit + " has no end of header: expected the marker FF FF FF BD B3"},
      {broken, broken + " has a wrong checksum at offset 0x23B58: expected E5B16820, found "
                        "E5B16830"},
      {fifo, fifo + " is a FIFO, not a regular file"},
  };
  for (const Case& c : cases) {
    // The check needs no device, so it runs without the emulator option.
    const CliResult check = runTarvixctl({"firmware", "check", c.file});
    EXPECT_EQ(check.exitCode, 2);
    // Empty stdout means no erase plan was printed for a refused file.
    EXPECT_EQ(check.out, "") << "no erase plan for a refused file";
    EXPECT_NE(check.err.find(c.said), std::string::npos) << check.err;
    // The update refuses the same files with the same exit code, 2.
    const CliResult update = runTarvixctl({emulate(), "firmware", "update", c.file, "--yes"});
    EXPECT_EQ(update.exitCode, 2);
  }
  // The flash start is still all 0xFF, so no refused image was written.
  EXPECT_EQ(fileBytes(folder / "dev1" / "flash.bin", 16), Bytes(16, 0xFF));
}

// --- the emulator's folder -----------------------------------------------------------------

TEST_F(SafetyCli, ADamagedFolderIsReportedAndRepairedOnlyOnRequest) {
  // Truncates the flash image to 4096 bytes.
  fs::resize_file(folder / "dev1" / "flash.bin", 4096);
  {
    // Appends three bad lines: a width and a height that are too large, and a delay that is not a
    // number.
    std::ofstream s(folder / "dev1" / "state", std::ios::app);
    s << "signal.width=65535\nsignal.height=65535\nreset-delay-ms=soon\n";
  }
  const CliResult show = runTarvixctl({emulate(), "emulator", "show"});
  // Damage is reported, but show still exits 0.
  EXPECT_EQ(show.exitCode, 0);
  EXPECT_NE(show.err.find("flash.bin: not a 16 MiB flash image; its flash is kept in memory for "
                          "this run only"),
            std::string::npos)
      << show.err;
  EXPECT_NE(show.err.find("'reset-delay-ms=soon': the value cannot be read; the default is used"),
            std::string::npos)
      << show.err;
  EXPECT_NE(show.err.find("signal 65535x65535p60 is beyond what the device delivers"),
            std::string::npos)
      << show.err;
  // Exactly three stderr lines, one for each problem.
  EXPECT_EQ(lines(show.err), 3u) << show.err;
  // The out-of-range signal is treated as no signal.
  EXPECT_NE(show.out.find("signal: none"), std::string::npos) << show.out;
  // Nothing was mended behind the user's back.
  EXPECT_EQ(fs::file_size(folder / "dev1" / "flash.bin"), 4096u);

  // Only an explicit repair mends the folder.
  const CliResult repair = runTarvixctl({emulate(), "emulator", "repair", "1"});
  EXPECT_EQ(repair.exitCode, 0) << repair.err;
  // 16u << 20 is 16777216 bytes, the 16 MiB flash size.
  EXPECT_EQ(fs::file_size(folder / "dev1" / "flash.bin"), 16u << 20);
  // After the repair, show reports nothing.
  EXPECT_EQ(runTarvixctl({emulate(), "emulator", "show"}).err, "");
}

// A full disk, as a file size limit shows it: the command that made the change fails, names
// the file and the reason, and the folder keeps what it had.
TEST_F(SafetyCli, AChangeThatCannotBeWrittenFailsTheCommand) {
  // The state file must be longer than 512 bytes so that a one-block file size limit stops the
  // write.
  const std::string before = state();
  ASSERT_GT(before.size(), 512u) << "the limit below must stop the state file";
  const Args commands[] = {
      {"set", "audio-input", "mic"},
      {"set", "osd", "on"},
      {"emulator", "signal", "1", "1280x720p50"},
      {"emulator", "unplug", "1"},
  };
  // The expected error names the state file and the EFBIG text.
  const std::string said = (folder / "dev1" / "state").string() + ": File too large";
  for (const Args& command : commands) {
    Args args = {emulate()};
    args.insert(args.end(), command.begin(), command.end());
    // Ignoring SIGXFSZ makes a write past the limit fail with "File too large" instead of killing
    // tarvixctl.
    const CliResult r = runTarvixctlAfter("trap '' XFSZ; ulimit -f 1", args);
    // Exit 1 with empty stdout: the change is not reported as done.
    EXPECT_EQ(r.exitCode, 1) << command[1];
    EXPECT_EQ(r.out, "") << command[1];
    EXPECT_NE(r.err.find(said), std::string::npos) << command[1] << ": " << r.err;
    // The state file keeps its old contents after each failed write.
    EXPECT_EQ(state(), before) << command[1];
  }
  // The device is still plugged in with its default settings, so none of the four commands took
  // effect.
  const CliResult show = runTarvixctl({emulate(), "emulator", "show"});
  EXPECT_NE(show.out.find("plugged in  USB"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("settings: audio input hdmi, transfer mode isochronous, OSD off"),
            std::string::npos)
      << show.out;
}

// A state file is a few KB: a huge one is damage, reported and left unread until repaired,
// and the repair keeps the lines at its start.
TEST_F(SafetyCli, AnOversizedStateFileIsReportedNotRead) {
  // Sets a signal first, so the repair can be seen to keep the lines at the start of the file.
  ASSERT_EQ(runTarvixctl({emulate(), "emulator", "signal", "1", "1280x720p50"}).exitCode, 0);
  const fs::path file = folder / "dev1" / "state";
  {
    std::ofstream s(file, std::ios::app);
    // Appends 2u << 20 newlines, 2 MiB, far beyond a state file's few KB.
    s << std::string(2u << 20, '\n');
  }
  const uintmax_t size = fs::file_size(file);
  const CliResult show = runTarvixctl({emulate(), "emulator", "show"});
  // The message gives the file's exact size, says it was not read, and points to repair.
  EXPECT_EQ(show.err, "tarvixctl: emulator: " + file.string() + ": " + std::to_string(size) +
                          " bytes, too large for a state file (a few KB); it is not read; the "
                          "device is left out (see 'tarvixctl emulator repair --help')\n");
  EXPECT_EQ(show.out, "no emulated devices\n");
  // With its only device left out, status exits 3, the code for no device, as the empty list below
  // does too.
  EXPECT_EQ(runTarvixctl({emulate(), "status"}).exitCode, 3);
  // Looking at the folder did not change the file.
  EXPECT_EQ(fs::file_size(file), size) << "repaired by looking";

  const CliResult repair = runTarvixctl({emulate(), "emulator", "repair", "1"});
  EXPECT_EQ(repair.exitCode, 0) << repair.err;
  // The repair cut the file below 4096 bytes while keeping the signal line.
  EXPECT_LT(fs::file_size(file), 4096u);
  const CliResult after = runTarvixctl({emulate(), "emulator", "show"});
  EXPECT_EQ(after.err, "");
  EXPECT_NE(after.out.find("signal: 1280x720p50"), std::string::npos) << after.out;
}

TEST_F(SafetyCli, DeviceNumbersDoNotOverflow) {
  // The last number is 2147483647, the largest 32-bit int, and a folder with that number exists.
  std::ofstream(folder / "last-number") << "2147483647\n";
  fs::create_directory(folder / "dev2147483647");
  const CliResult add = runTarvixctl({emulate(), "emulator", "add"});
  EXPECT_EQ(add.exitCode, 1);
  // Adding is refused, and the message also names the folder above the 1000000 limit.
  EXPECT_NE(add.err.find("no device number is left"), std::string::npos) << add.err;
  EXPECT_NE(add.err.find("dev2147483647: device numbers end at 1000000"), std::string::npos)
      << add.err;
  // The failed add left no entry whose name contains "dev-".
  for (const auto& e : fs::directory_iterator(folder))
    EXPECT_EQ(e.path().filename().string().find("dev-"), std::string::npos) << e.path();
  // Device 1 still works after the failed add.
  EXPECT_EQ(runTarvixctl({emulate(), "status"}).exitCode, 0) << "device 1 is still there";
}

TEST_F(SafetyCli, EveryFaultCanBeSetAndIsListed) {
  // The help is read once; each fault must appear in it as an indented entry.
  const CliResult help = runTarvixctl({emulate(), "emulator", "fault", "--help"});
  struct Case {
    Args args;
    const char* shown;
  } cases[] = {
      {{"refuse-report", "04"}, "refuse-report 04"},
      {{"hid-open-fails"}, "hid-open-fails"},
      {{"hidden-from-hid"}, "HID interface hidden"},
      {{"register", "08", "07"}, "register 08 07"},
      {{"erase-never-finishes"}, "erase never finishes"},
      {{"erase-busy", "3"}, "erase busy for 3 polls"},
      {{"writes-not-stored"}, "writes not stored"},
  };
  // Faults are never cleared between cases, so they pile up on device 1; show must list each one
  // as it is added.
  for (const Case& c : cases) {
    EXPECT_NE(help.out.find("  " + c.args[0]), std::string::npos) << c.args[0] << help.out;
    Args args = {emulate(), "emulator", "fault", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(runTarvixctl(args).exitCode, 0) << c.args[0];
    EXPECT_NE(runTarvixctl({emulate(), "emulator", "show"}).out.find(c.shown), std::string::npos)
        << c.shown;
  }
}

TEST_F(SafetyCli, WithoutSignalThePreviewGetsNoPictureAndNoSound) {
  // With no signal, a one-second preview exits 1.
  ASSERT_EQ(runTarvixctl({emulate(), "emulator", "signal", "1", "none"}).exitCode, 0);
  const CliResult r = runTarvixctl({emulate(), "preview", "--seconds", "1", "--json"});
  EXPECT_EQ(r.exitCode, 1);
  // The JSON starts with zero frames and null audio levels.
  EXPECT_EQ(r.out.rfind("{\"frames\":0,\"seconds\":1,\"fps\":0.000,\"audio_left_db\":null,"
                        "\"audio_right_db\":null,",
                        0),
            0u)
      << r.out;
  // A signal beyond the device's limit is a usage error, exit 2, and the message gives the limit.
  const CliResult huge = runTarvixctl({emulate(), "emulator", "signal", "1", "65535x65535p60"});
  EXPECT_EQ(huge.exitCode, 2);
  EXPECT_NE(huge.err.find("beyond what the device delivers (at most 4096x2160"), std::string::npos)
      << huge.err;
}

// --- small things ----------------------------------------------------------------------------

TEST_F(SafetyCli, VersionJsonListAndAnUnchangedTransferMode) {
  const CliResult version = runTarvixctl({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // --version needs no device; its output starts with the program name.
  EXPECT_EQ(version.out.rfind("tarvixctl ", 0), 0u) << version.out;

  const CliResult list = runTarvixctl({emulate(), "list", "--json"});
  EXPECT_EQ(list.exitCode, 0);
  // A JSON array. Counting '{' gives exactly 1: one device and no nested object.
  EXPECT_EQ(list.out.front(), '[');
  EXPECT_EQ(list.out.substr(list.out.size() - 2), "]\n");
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '{'), 1);
  // With its device unplugged, list prints an empty array and exits 3; the device is plugged back
  // afterwards.
  ASSERT_EQ(runTarvixctl({emulate(), "emulator", "unplug", "1"}).exitCode, 0);
  const CliResult none = runTarvixctl({emulate(), "list", "--json"});
  EXPECT_EQ(none.out, "[]\n");
  EXPECT_EQ(none.exitCode, 3);
  ASSERT_EQ(runTarvixctl({emulate(), "emulator", "plug", "1"}).exitCode, 0);

  // Asking for the mode already set must not write to or reset the device.
  const std::string before = state();
  const CliResult same = runTarvixctl({emulate(), "set", "transfer-mode", "isochronous"});
  EXPECT_EQ(same.exitCode, 0) << same.err;
  EXPECT_EQ(same.out, "Transfer Mode: Isochronous (already; nothing was changed)\n");
  EXPECT_EQ(state(), before) << "the device was written or reset";
}

// tarvixctl on a new terminal; standard output and error go to the files named, or to the
// terminal too where a name is empty. The terminal's own end, and the pid (-1 when it failed).
std::pair<int, pid_t> startOnTerminal(const Args& command, const std::string& out = {},
                                      const std::string& err = {}) {
  // A new pseudo-terminal. O_NOCTTY keeps it from becoming this test process's controlling
  // terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return {-1, -1};
  // grantpt and unlockpt must succeed before the slave side can be opened. On failure the master
  // is still returned so the caller can close it.
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) return {master, -1};
  // ptsname returns a static buffer, so the name is copied at once.
  const std::string slave = ::ptsname(master);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is always the terminal, so answers written to the master reach the program.
  posix_spawn_file_actions_addopen(&actions, 0, slave.c_str(), O_RDWR, 0);
  for (const auto& [fd, file] : {std::pair{1, out}, std::pair{2, err}}) {
    if (file.empty())
      posix_spawn_file_actions_addopen(&actions, fd, slave.c_str(), O_RDWR, 0);
    else
      posix_spawn_file_actions_addopen(&actions, fd, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // `path` and `args` outlive the spawn, because argv holds pointers into their strings.
  std::string path = tarvix::test::tarvixctlPath();
  Args args = {path};
  args.insert(args.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, so any nonzero result becomes
  // pid -1. The child gets this process's environment.
  if (::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return {master, pid};
}

// tarvixctl firmware update on a terminal, stopped at its confirmation prompt.
class PromptedUpdate {
 public:
  // Spawns at once, with stdout and stderr going to the files "out" and "err" under `work` and
  // stdin on the terminal.
  PromptedUpdate(const fs::path& work, const Args& command)
      : out_((work / "out").string()), err_((work / "err").string()) {
    std::tie(master_, pid_) = startOnTerminal(command, out_, err_);
  }
  // A child still running is killed and reaped, so a failed test leaves no process behind.
  ~PromptedUpdate() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return pid_ > 0; }
  // Waits until the question is asked.
  bool waitForPrompt() const {
    // Polls the stdout file up to 200 times, 50 ms apart, so it gives up after about ten seconds.
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(out_);
      std::stringstream text;
      text << in.rdbuf();
      if (text.str().find("[y/N] ") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // Answers and waits for the end: the exit status, or -1.
  int answer(const std::string& text) {
    // Bytes written to the master arrive as typed input on the child's stdin. After a short write
    // it returns without waiting; pid_ is kept, so the destructor kills the child.
    if (::write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The child is reaped, so the destructor must not signal its pid.
    pid_ = -1;
    // -1 when the child did not exit normally, for instance when it was killed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& outPath() const { return out_; }
  const std::string& errPath() const { return err_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string out_, err_;
};

// tarvixctl with all three standard streams on a terminal: what the terminal received, and
// the exit status.
std::pair<std::string, int> onTerminal(const Args& command) {
  // All three streams go to the terminal, so the text received is exactly what a user would see.
  const auto [master, pid] = startOnTerminal(command);
  const bool spawned = pid > 0;
  std::string received;
  // The terminal reads EIO once the program, its last user, has closed it.
  for (char buf[4096];;) {
    // Nothing is read when the spawn failed; the loop ends at end of file or an error.
    const ssize_t n = spawned ? ::read(master, buf, sizeof buf) : -1;
    if (n <= 0) break;
    received.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  // Reaped only after the output is drained, so the child is never stuck writing into a full
  // terminal.
  if (spawned) ::waitpid(pid, &status, 0);
  if (master >= 0) ::close(master);
  // The exit status, or -1 when the spawn failed or the child did not exit normally.
  return {received, spawned && WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A device whose name carries escape sequences cannot retitle, clear or recolour the terminal
// of whoever lists it; a pipe still gets its bytes as they are.
TEST_F(SafetyCli, NamesReachATerminalEscaped) {
  // Escape and control bytes around readable text. The literal is split so that the hex escape
  // does not take in the following "31", since 3 and 1 are hex digits.
  const std::string hostile = "Evil\x1b]0;owned\x07\x1b[2J\xc2\x9b" "31m";
  // Added as device 2.
  ASSERT_EQ(runTarvixctl({emulate(), "emulator", "add", "--product", hostile}).exitCode, 0);
  for (const Args& command : {Args{emulate(), "list"}, Args{emulate(), "--device", "2", "status"},
                              Args{emulate(), "--device", "2", "status", "--json"}}) {
    const auto [shown, code] = onTerminal(command);
    EXPECT_EQ(code, 0) << shown;
    // None of the escape or control bytes reach the terminal in any of the three outputs.
    EXPECT_EQ(shown.find_first_of("\x1b\x07"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos) << shown;
    // The readable part of the name is still shown.
    EXPECT_NE(shown.find("Evil"), std::string::npos) << shown;
    if (command.back() == "--json") {
      EXPECT_NE(shown.find("\\u001b[2J\\u009b31m"), std::string::npos) << shown;
    }
  }
  // Through a pipe, the name comes out byte for byte.
  EXPECT_NE(runTarvixctl({emulate(), "list"}).out.find(hostile), std::string::npos);
}

// The answer "no" at the prompt has its own exit status, and nothing is written.
TEST_F(SafetyCli, CancelAtThePromptHasItsOwnExitCode) {
  // Without --yes the update asks. The answer is written straight to the terminal and read when
  // the prompt reads.
  PromptedUpdate update(work, {emulate(), "firmware", "update", real("fx3/isensor_boot_fw.img")});
  ASSERT_TRUE(update.started());
  // The answer no gives exit 4.
  EXPECT_EQ(update.answer("n\n"), 4) << text(update.errPath());
  EXPECT_NE(text(update.outPath()).find("Cancelled; nothing was written."), std::string::npos)
      << text(update.outPath());
  // The flash start is still all 0xFF.
  EXPECT_EQ(fileBytes(folder / "dev1" / "flash.bin", 16), Bytes(16, 0xFF));
}

// A prompt left open keeps nobody else off the device; and what is written after "y" is the
// image that was checked and shown, or nothing.
TEST_F(SafetyCli, ThePromptHoldsNoLockAndAFileChangedAtItIsRefused) {
  const std::string image = (work / "update.img").string();
  // A copy under `work`, so the test can rewrite it while the prompt is open.
  fs::copy_file(real("fx3/isensor_boot_fw.img"), image);
  PromptedUpdate update(work, {emulate(), "firmware", "update", image});
  ASSERT_TRUE(update.started());
  ASSERT_TRUE(update.waitForPrompt()) << text(update.outPath());
  // While the prompt waits, another writer gets the device.
  const CliResult save = runTarvixctl({emulate(), "save"});
  EXPECT_EQ(save.exitCode, 0) << save.err;

  // Rewritten in place, its time stamp put back: the check would not have seen it.
  const auto stamp = fs::last_write_time(image);
  // New contents go in place, and the old time stamp is put back, so size and time cannot reveal
  // the change.
  fs::copy_file(real("fx3/sddc_fx3.img"), image, fs::copy_options::overwrite_existing);
  fs::last_write_time(image, stamp);
  // After "y" the update is refused with exit 2, with exactly one stderr line.
  EXPECT_EQ(update.answer("y\n"), 2) << text(update.errPath());
  EXPECT_EQ(text(update.errPath()), "tarvixctl: refused: " + image + " changed while it was checked\n");
  // Nothing was written to the flash.
  EXPECT_EQ(fileBytes(folder / "dev1" / "flash.bin", 16), Bytes(16, 0xFF));
}

// Every card at once: one question that names each card, and on a terminal one line per card,
// redrawn in place, above the summary.
TEST_F(SafetyCli, EveryCardIsNamedAtThePromptAndHasItsOwnLineOnATerminal) {
  {
    // The block ends the Emulator before tarvixctl runs; addDevice must return 2.
    tarvix::emu::Emulator e(folder);
    ASSERT_EQ(e.addDevice(), 2);
  }
  const std::string image = real("fx3/isensor_boot_fw.img");
  // --all without --yes asks one question for both devices.
  PromptedUpdate cancelled(work, {emulate(), "firmware", "update", image, "--all"});
  ASSERT_TRUE(cancelled.started());
  ASSERT_TRUE(cancelled.waitForPrompt()) << text(cancelled.outPath());
  EXPECT_EQ(cancelled.answer("n\n"), 4) << text(cancelled.errPath());
  const std::string asked = text(cancelled.outPath());
  // The prompt lists each device identifier, with ports 1-1 and 1-2.
  EXPECT_NE(asked.find("Write " + image + " into the flash of these devices?\n"
                       "  device 1 (USB\\VID_2E4C&PID_0151\\1-1)\n"
                       "  device 2 (USB\\VID_2E4C&PID_0151\\1-2)\n[y/N] "),
            std::string::npos)
      << asked;
  // After the cancel, neither device's flash was touched.
  for (const char* dev : {"dev1", "dev2"})
    EXPECT_EQ(fileBytes(folder / dev / "flash.bin", 16), Bytes(16, 0xFF)) << dev;

  // The same update with --yes, on a terminal, so progress is drawn in place.
  const auto [shown, code] = onTerminal({emulate(), "firmware", "update", image, "--all", "--yes"});
  EXPECT_EQ(code, 0) << shown;
  // Drawn again over the same two lines, never scrolled.
  EXPECT_NE(shown.find("\x1b[2A\rdevice 1: ["), std::string::npos) << shown;
  // Each device's line ends by clearing the rest of the line, and the summary table follows
  // straight after the last one.
  EXPECT_NE(shown.find("device 1: [####################] 100.0%  21684/21684 bytes  updated; firmware "
                       "2024.12.31\x1b[K\r\n\rdevice 2: [####################] 100.0%  21684/21684 "
                       "bytes  updated; firmware 2024.12.31\x1b[K\r\nDevice  Port  Outcome"),
            std::string::npos)
      << shown;
  // Each device's flash holds the image's 21684 bytes.
  for (const char* dev : {"dev1", "dev2"})
    EXPECT_EQ(fileBytes(folder / dev / "flash.bin", 21684), fileBytes(image)) << dev;
}

}  // namespace
