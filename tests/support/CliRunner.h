#pragma once
// Runs the built tarvixctl as a separate process, as a user would, and collects its output.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvix::test {

struct CliResult {
  int exitCode = -1;  // -1 when it did not exit normally (a crash: see `signal`)
  int signal = 0;
  std::string out;
  std::string err;
};

// The tarvixctl of this build.
std::string tarvixctlPath();

// Runs tarvixctl with `args` and waits for it. Its runtime and state folders are the test's
// own; `environment` changes its environment further: "NAME=VALUE" sets, "NAME" removes.
CliResult runTarvixctl(const std::vector<std::string>& args,
                       const std::vector<std::string>& environment = {});

// The same, with the shell commands `prelude` run first in the very process that then becomes
// tarvixctl: $$ is tarvixctl's pid, and limits set there (ulimit, trap '' XFSZ) are its own.
CliResult runTarvixctlAfter(const std::string& prelude, const std::vector<std::string>& args);

// The bytes of a file, at most `length` of them; empty when it cannot be read.
std::vector<uint8_t> fileBytes(const std::filesystem::path& path, size_t length = SIZE_MAX);

// A fresh folder `work` for one test, removed afterwards, and in it the emulator folder
// `folder` (work/emu, created by whatever first uses it) that emulate() names. `work` is also
// where the test's programs (and the test itself) keep their device locks.
class CliFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string emulate() const { return "--emulate=" + folder.string(); }

  std::filesystem::path work;
  std::filesystem::path folder;

 private:
  std::optional<std::string> savedState_;
};

// The same, with the emulator folder holding the default device from the start.
class DefaultDeviceFolderTest : public CliFolderTest {
 protected:
  void SetUp() override;
  // A file of the shared test data's real/ folder: "edid/x.bin".
  static std::string real(const std::string& name);
};

// A tarvixctl left running (watch): its standard output is read while it runs.
class CliProcess {
 public:
  explicit CliProcess(const std::vector<std::string>& args,
                      const std::vector<std::string>& environment = {});
  ~CliProcess();  // ends it when still running
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // What it printed so far.
  std::string output() const;
  // Waits (up to `seconds`) until its output contains `text` `times` times; false when it did
  // not.
  bool waitFor(const std::string& text, int seconds = 10, size_t times = 1) const;
  void sendSignal(int signal);
  // Sends SIGTERM (when `terminate`) and waits for the end.
  CliResult finish(bool terminate);

 private:
  pid_t pid_ = -1;
  std::string dir_;
};

}  // namespace tarvix::test
