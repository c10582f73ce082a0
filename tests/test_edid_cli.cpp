// tarvixctl edid, run as a separate process against an emulator folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "emulator/Emulator.h"
#include "support/CliRunner.h"

using Bytes = std::vector<uint8_t>;
using tarvix::test::CliResult;
using tarvix::test::fileBytes;
// Standard input is /dev/null: not a terminal.
using tarvix::test::runTarvixctl;

namespace {

using EdidCli = tarvix::test::DefaultDeviceFolderTest;

TEST_F(EdidCli, ReadPrintsEightLinesAndSavesTheBlock) {
  // In the default folder the HDMI memory is the one kept as edid-50.bin, which the command must
  // read and save unchanged.
  const std::string saved = (work / "hdmi.bin").string();
  const CliResult r =
      runTarvixctl({emulate(), "edid", "read", "--port", "hdmi", "--output", saved});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Bytes memory = fileBytes(folder / "dev1" / "edid-50.bin");
  EXPECT_EQ(fileBytes(saved), memory);
  std::string firstLine;
  // Builds the expected first line from 32 groups " XX " of the memory's bytes. The command ends
  // lines with "\n", not the "\r\n" of the display text.
  for (int i = 0; i < 32; ++i) {
    char group[8];
    std::snprintf(group, sizeof group, " %02X ", memory[static_cast<size_t>(i)]);
    firstLine += group;
  }
  EXPECT_EQ(r.out.substr(0, firstLine.size() + 1), firstLine + "\n");
  // The output has 10 newlines: 8 hex lines, the decode line and the saved-file line.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10);  // 8 lines, decode, saved
  EXPECT_NE(r.out.find("Decode: manufacturer "), std::string::npos);
}

TEST_F(EdidCli, WriteKeepsABackupAndVerifiesEveryByte) {
  const Bytes before = fileBytes(folder / "dev1" / "edid-50.bin");
  const std::string backup = (work / "backup.bin").string();
  // This sample has a bad block-1 checksum. That yields a warning but not a failure.
  const std::string file = real("edid/lg_37lg5000_hdmi_badcsum_256.bin");
  const CliResult r =
      runTarvixctl({emulate(), "edid", "write", "--port", "dvi", file, "--backup", backup});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Warning: the checksum of block 1 is wrong"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Read back: all 256 bytes match"), std::string::npos);
  // The backup holds the memory as it was before the write.
  EXPECT_EQ(fileBytes(backup), before);
  // The DVI port writes to the same 0x50 memory on this device.
  EXPECT_EQ(fileBytes(folder / "dev1" / "edid-50.bin"), fileBytes(file));
}

TEST_F(EdidCli, RefusedFilesAndUnstoredWritesFail) {
  const std::string zeros = (work / "zeros.bin").string();
  std::ofstream(zeros, std::ios::binary) << std::string(256, '\0');
  const CliResult refused = runTarvixctl({emulate(), "edid", "write", "--port", "hdmi", zeros});
  // A refused input file exits with 2, like the missing --port below. A write whose verification
  // fails exits with 1.
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("The edid file data is incorrect !"), std::string::npos)
      << refused.err;

  const CliResult noPort = runTarvixctl({emulate(), "edid", "read"});
  EXPECT_EQ(noPort.exitCode, 2);

  {
    // A second emulator on the same folder sets the fault. Its scope ends before the command runs,
    // and the command sees the fault through the folder's state.
    tarvix::emu::Emulator e(folder);
    auto faults = e.device(1)->faults();
    faults.writesNotStored = true;
    e.setFaults(1, faults);
  }
  const CliResult lost = runTarvixctl(
      {emulate(), "edid", "write", "--port", "vga", real("edid/dell_e178wfp_vga_128.bin")});
  EXPECT_EQ(lost.exitCode, 1);
  EXPECT_NE(lost.err.find(
                "Failed to write EDID data. read-back differs from the written data at offset 0x"),
            std::string::npos)
      << lost.err;
}

}  // namespace
