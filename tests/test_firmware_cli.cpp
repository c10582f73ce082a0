// tarvixctl firmware, run as a separate process against an emulator folder.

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

// Runs tarvixctl with stdin from /dev/null (not a terminal).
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

Bytes fileBytes(const fs::path& p, size_t length = SIZE_MAX) {
  std::ifstream in(p, std::ios::binary);
  Bytes b(std::istreambuf_iterator<char>(in), {});
  if (b.size() > length) b.resize(length);
  return b;
}

class FirmwareCli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tarvix-fwcli-XXXXXX").string();
    work = ::mkdtemp(tmpl.data());
    folder = work / "emu";
    tarvix::emu::Emulator create(folder);  // the default device, kept in the folder
  }
  void TearDown() override { fs::remove_all(work); }
  std::string emulate() const { return "--emulate=" + folder.string(); }
  std::string real(const char* name) const {
    return std::string(TARVIX_TESTDATA_DIR) + "/real/" + name;
  }

  fs::path work, folder;
};

TEST_F(FirmwareCli, CheckShowsThePlacementOrTheReason) {
  const std::string huge = (work / "huge.img").string();
  std::ofstream(huge, std::ios::binary).write("CY\0\0\0\0\0\0", 8);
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
    const CliRun r = tarvixctl(work, {"firmware", "check", c.file});
    EXPECT_EQ(r.code, c.code) << c.file << "\n" << r.err;
    EXPECT_NE((c.code == 0 ? r.out : r.err).find(c.shown), std::string::npos) << r.out << r.err;
  }
}

TEST_F(FirmwareCli, UpdateWritesTheImageAndReportsTheVersionAfterTheRestart) {
  const std::string image = real("fx3/isensor_fx3_firmware.img");
  const CliRun r = tarvixctl(work, {emulate(), "firmware", "update", image, "--yes"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("erasing sector 1 of 3"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Firmware Version: 2024.12.31\nFPGA Version: 0A"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err.find("current download progress"), std::string::npos)
      << "one line per page is held back";
  const Bytes expected = fileBytes(image);
  EXPECT_EQ(fileBytes(folder / "dev1" / "flash.bin", expected.size()), expected);
}

TEST_F(FirmwareCli, FailuresExitNonZeroAndSayWhatFailed) {
  const std::string image = real("fx3/isensor_boot_fw.img");
  {
    tarvix::emu::Emulator e(folder);
    auto faults = e.device(1)->faults();
    faults.eraseNeverFinishes = true;
    e.setFaults(1, faults);
  }
  const CliRun stuck = tarvixctl(work, {emulate(), "firmware", "update", image, "--yes"});
  EXPECT_EQ(stuck.code, 1);
  EXPECT_NE(stuck.err.find("erasing the flash failed"), std::string::npos) << stuck.err;
  EXPECT_EQ(stuck.out.find("Firmware Version"), std::string::npos);

  const CliRun unconfirmed = tarvixctl(work, {emulate(), "firmware", "update", image});
  EXPECT_EQ(unconfirmed.code, 2);
  EXPECT_NE(unconfirmed.err.find("--yes"), std::string::npos) << unconfirmed.err;
}

}  // namespace
