#pragma once
// Runs the built tarvixctl as a separate process, as a user would, and collects its output.

#include <string>
#include <sys/types.h>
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

// Runs tarvixctl with `args` and waits for it.
CliResult runTarvixctl(const std::vector<std::string>& args);

// A tarvixctl left running (watch): its standard output is read while it runs.
class CliProcess {
 public:
  explicit CliProcess(const std::vector<std::string>& args);
  ~CliProcess();  // ends it when still running
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // What it printed so far.
  std::string output() const;
  // Waits (up to `seconds`) until its output contains `text` `times` times; false when it did
  // not.
  bool waitFor(const std::string& text, int seconds = 10, size_t times = 1) const;
  // Sends SIGTERM (when `terminate`) and waits for the end.
  CliResult finish(bool terminate);

 private:
  pid_t pid_ = -1;
  std::string dir_;
};

}  // namespace tarvix::test
