// tarvixctl edid, run as a separate process against an emulator folder.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "emulator/Emulator.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

struct CliRun {
  int code = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

CliRun tarvixctl(const fs::path& work, std::vector<std::string> args) {
  const fs::path out = work / "stdout", err = work / "stderr";
  const std::string binary = std::string(TARVIX_BINARY_DIR) + "/tarvixctl";
  args.insert(args.begin(), binary);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

Bytes fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class EdidCli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tarvix-edidcli-XXXXXX").string();
    work = ::mkdtemp(tmpl.data());
    folder = work / "emu";
    tarvix::emu::Emulator create(folder);
  }
  void TearDown() override { fs::remove_all(work); }
  std::string emulate() const { return "--emulate=" + folder.string(); }
  std::string real(const char* name) const {
    return std::string(TARVIX_TESTDATA_DIR) + "/real/edid/" + name;
  }
  fs::path work, folder;
};

TEST_F(EdidCli, ReadPrintsEightLinesAndSavesTheBlock) {
  const std::string saved = (work / "hdmi.bin").string();
  const CliRun r =
      tarvixctl(work, {emulate(), "edid", "read", "--port", "hdmi", "--output", saved});
  ASSERT_EQ(r.code, 0) << r.err;
  const Bytes memory = fileBytes(folder / "dev1" / "edid-50.bin");
  EXPECT_EQ(fileBytes(saved), memory);
  std::string firstLine;
  for (int i = 0; i < 32; ++i) {
    char group[8];
    std::snprintf(group, sizeof group, " %02X ", memory[static_cast<size_t>(i)]);
    firstLine += group;
  }
  EXPECT_EQ(r.out.substr(0, firstLine.size() + 1), firstLine + "\n");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10);  // 8 lines, decode, saved
  EXPECT_NE(r.out.find("Decode: manufacturer "), std::string::npos);
}

TEST_F(EdidCli, WriteKeepsABackupAndVerifiesEveryByte) {
  const Bytes before = fileBytes(folder / "dev1" / "edid-50.bin");
  const std::string backup = (work / "backup.bin").string();
  const std::string file = real("lg_37lg5000_hdmi_badcsum_256.bin");
  const CliRun r =
      tarvixctl(work, {emulate(), "edid", "write", "--port", "dvi", file, "--backup", backup});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Warning: the checksum of block 1 is wrong"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Read back: all 256 bytes match"), std::string::npos);
  EXPECT_EQ(fileBytes(backup), before);
  EXPECT_EQ(fileBytes(folder / "dev1" / "edid-50.bin"), fileBytes(file));
}

TEST_F(EdidCli, RefusedFilesAndUnstoredWritesFail) {
  const std::string zeros = (work / "zeros.bin").string();
  std::ofstream(zeros, std::ios::binary) << std::string(256, '\0');
  const CliRun refused = tarvixctl(work, {emulate(), "edid", "write", "--port", "hdmi", zeros});
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("The edid file data is incorrect !"), std::string::npos)
      << refused.err;

  const CliRun noPort = tarvixctl(work, {emulate(), "edid", "read"});
  EXPECT_EQ(noPort.code, 2);

  {
    tarvix::emu::Emulator e(folder);
    auto faults = e.device(1)->faults();
    faults.writesNotStored = true;
    e.setFaults(1, faults);
  }
  const CliRun lost = tarvixctl(
      work, {emulate(), "edid", "write", "--port", "vga", real("dell_e178wfp_vga_128.bin")});
  EXPECT_EQ(lost.code, 1);
  EXPECT_NE(lost.err.find(
                "Failed to write EDID data. read-back differs from the written data at offset 0x"),
            std::string::npos)
      << lost.err;
}

}  // namespace
