// tarvixctl firmware, run as a separate process against an emulator folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "emulator/Emulator.h"
#include "support/CliRunner.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using tarvix::test::CliResult;
using tarvix::test::fileBytes;
// Standard input is /dev/null: not a terminal.
using tarvix::test::runTarvixctl;

namespace {

using FirmwareCli = tarvix::test::DefaultDeviceFolderTest;

// Each row names a file, the exit code expected from check, and a text that must appear in stdout
// when that code is 0 and in stderr when it is 2.
TEST_F(FirmwareCli, CheckShowsThePlacementOrTheReason) {
  const std::string huge = (work / "huge.img").string();
  std::ofstream(huge, std::ios::binary).write("CY\0\0\0\0\0\0", 8);
  // resize_file pads the 8 written bytes with zeros up to 16 * 1024 * 1024 = 16777216 bytes, which
  // is one more than the 16777215 bytes the expected message gives as the flash's limit.
  fs::resize_file(huge, 16 * 1024 * 1024);
  struct Case {
    std::string file;
    int code;
    const char* shown;  // in stdout (0) or stderr (2)
  } cases[] = {
      {real("fpga/ecp5_25f_ecppack_uncompressed.bit"), 0, "Erase: sectors 4 to 12 (9 of 64 KiB)"},
      {real("fx3/isensor_boot_fw.img"), 0, "Data: pages 0x0000 to 0x0054"},
      {huge, 2, "is 16777216 bytes, but the flash holds at most 16777215 bytes"},
      {real("edid/dell_e178wfp_vga_128.bin"), 2, "not a firmware image name"},
      {(work / "missing.bit").string(), 2, "cannot open"},
  };
  for (const Case& c : cases) {
    // No emulate() argument is passed, so check works from the file alone, without any device
    // folder.
    const CliResult r = runTarvixctl({"firmware", "check", c.file});
    EXPECT_EQ(r.exitCode, c.code) << c.file << "\n" << r.err;
    EXPECT_NE((c.code == 0 ? r.out : r.err).find(c.shown), std::string::npos) << r.out << r.err;
  }
}

TEST_F(FirmwareCli, UpdateWritesTheImageAndReportsTheVersionAfterTheRestart) {
  const std::string image = real("fx3/isensor_fx3_firmware.img");
  const CliResult r = runTarvixctl({emulate(), "firmware", "update", image, "--yes"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Progress is sampled every 100 ms and each sector's erase takes about as long, so which
  // sector shows up is a matter of timing; that an erase of three sectors shows is not.
  const size_t erasing = r.out.find("erasing sector ");
  ASSERT_NE(erasing, std::string::npos) << r.out;
  // The text "erasing sector " is 15 characters long, so offset 16 skips a single sector digit. In
  // "erasing sector 2 of 3" the five characters from there are " of 3".
  EXPECT_EQ(r.out.substr(erasing + 16, 5), " of 3") << r.out;
  EXPECT_NE(r.out.find("Firmware Version: 2024.12.31\nFPGA Version: 0A"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "") << "a successful update says nothing on standard error";
  const Bytes expected = fileBytes(image);
  // Only the first expected.size() bytes of dev1's flash.bin are compared, so anything after the
  // image in the file is not checked.
  EXPECT_EQ(fileBytes(folder / "dev1" / "flash.bin", expected.size()), expected);
}

TEST_F(FirmwareCli, FailuresExitNonZeroAndSayWhatFailed) {
  const std::string image = real("fx3/isensor_boot_fw.img");
  {
    // The emulator object lives only inside this block. The fault it sets must still reach the
    // separate tarvixctl process started next, as the stuck run's error text shows.
    tarvix::emu::Emulator e(folder);
    auto faults = e.device(1)->faults();
    faults.eraseNeverFinishes = true;
    e.setFaults(1, faults);
  }
  const CliResult stuck = runTarvixctl({emulate(), "firmware", "update", image, "--yes"});
  EXPECT_EQ(stuck.exitCode, 1);
  EXPECT_EQ(stuck.err,
            "tarvixctl: firmware update failed: erasing the flash failed; the old image in that "
            "area was erased and the device needs a successful update before it will work with "
            "that part again (the USB controller; flash 0x000000 to 0x00FFFF)\n");
  EXPECT_EQ(stuck.out.find("Firmware Version"), std::string::npos);
  EXPECT_EQ(stuck.out.find("finished"), std::string::npos) << stuck.out;
  // 21684 bytes fit in one 64 KiB sector, so the erase that never finishes is sector 1 of 1, and
  // no data byte has been sent yet.
  EXPECT_NE(stuck.out.find("  0.0%  0/21684 bytes  failed while erasing sector 1 of 1\n"),
            std::string::npos)
      << stuck.out;

  // Without --yes no update is run: the exit code is 2 and the error names the flag.
  const CliResult unconfirmed = runTarvixctl({emulate(), "firmware", "update", image});
  EXPECT_EQ(unconfirmed.exitCode, 2);
  EXPECT_NE(unconfirmed.err.find("--yes"), std::string::npos) << unconfirmed.err;
}

}  // namespace
