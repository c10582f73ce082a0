/*
 * Test helpers that start the tarvixctl binary with posix_spawn, stdin from /dev/null, and stdout
 * and stderr in files of a fresh temporary folder, then reap it and gather its exit status and
 * output. runTarvixctl and runTarvixctlAfter run a child to completion. CliProcess keeps one
 * running so a test can poll its output, signal it and finish it. CliFolderTest gives each test a
 * work folder; through lockFolder, childEnvironment points every child's XDG runtime and state
 * variables at it.
 */
#include "support/CliRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "emulator/Emulator.h"

extern char** environ;

namespace tarvix::test {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string tempDir() {
  // mkdtemp replaces the XXXXXX in place, so pattern then names the created folder.
  char pattern[] = "/tmp/tarvixctl-run-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Where the device locks of the programs a test starts live; empty: each run its own.
std::string lockFolder;

// The name must be followed by '=' or by the end, so "XDG_STATE_HOME" does not match
// "XDG_STATE_HOME_X=1".
bool named(const std::string& entry, const std::string& name) {
  return entry.compare(0, name.size(), name) == 0 &&
         (entry.size() == name.size() || entry[name.size()] == '=');
}

// The environment of the parent, with the runtime and state folders of the test's own (an
// update journal of one test must not speak in another), then `changes` applied: "NAME=VALUE"
// sets, a bare "NAME" removes.
std::vector<std::string> childEnvironment(const std::string& runDir,
                                          const std::vector<std::string>& changes) {
  // Without a test folder, each spawn's own output folder serves as the runtime folder, with state
  // in its "state" subfolder.
  const std::string own = lockFolder.empty() ? runDir : lockFolder;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!named(*e, "XDG_RUNTIME_DIR") && !named(*e, "XDG_STATE_HOME")) env.emplace_back(*e);
  env.push_back("XDG_RUNTIME_DIR=" + own);
  env.push_back("XDG_STATE_HOME=" + own + "/state");
  // Each change first removes every entry of that name, including the two XDG entries just added;
  // "FOO=1" replaces FOO, and a bare "XDG_RUNTIME_DIR" leaves the child without it.
  for (const std::string& change : changes) {
    const std::string name = change.substr(0, change.find('='));
    std::erase_if(env, [&](const std::string& e) { return named(e, name); });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  return env;
}

// Starts tarvixctl with its standard output and error in files of `dir`; with a `prelude`,
// through a shell that runs it and then execs tarvixctl.
pid_t spawn(const std::vector<std::string>& args, const std::string& dir,
            const std::vector<std::string>& environment = {}, const std::string& prelude = {}) {
  std::string path = tarvixctlPath();
  std::vector<std::string> copy;
  // The shell runs the prelude with $0 set to the tarvixctl path and $@ to the test's arguments;
  // exec then replaces the shell, so the waited-for pid becomes tarvixctl.
  if (!prelude.empty()) {
    copy = {"-c", prelude + "\nexec \"$0\" \"$@\"", path};
    path = "/bin/sh";
  }
  copy.insert(copy.end(), args.begin(), args.end());
  // argv points into path and copy, which both outlive the posix_spawn call.
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir + "/err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> env = childEnvironment(dir, environment);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The file actions are destroyed before the throw.
  if (rc != 0) throw std::runtime_error("cannot start " + path);
  return pid;
}

CliResult collect(pid_t pid, const std::string& dir) {
  CliResult result;
  int status = 0;
  // Retries waitpid when a signal interrupts it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // Read after the child has exited; the folder is then deleted and any removal error is ignored.
  result.out = readFile(dir + "/out");
  result.err = readFile(dir + "/err");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return result;
}

}  // namespace

// Reads the whole file and keeps at most length bytes; a file that cannot be opened yields an
// empty vector.
std::vector<uint8_t> fileBytes(const std::filesystem::path& path, size_t length) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  if (bytes.size() > length) bytes.resize(length);
  return bytes;
}

void CliFolderTest::SetUp() {
  ASSERT_TRUE(std::filesystem::exists(tarvixctlPath())) << "build the tarvixctl target first";
  work = tempDir();
  folder = work / "emu";
  // Shared by the programs of this test, and by this process's own locks.
  lockFolder = work.string();
  ::setenv("XDG_RUNTIME_DIR", lockFolder.c_str(), 1);
  // Only XDG_STATE_HOME is saved for TearDown to restore.
  const char* state = std::getenv("XDG_STATE_HOME");
  savedState_ = state ? std::optional<std::string>(state) : std::nullopt;
  ::setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);
}

void CliFolderTest::TearDown() {
  lockFolder.clear();
  if (savedState_) ::setenv("XDG_STATE_HOME", savedState_->c_str(), 1);
  else ::unsetenv("XDG_STATE_HOME");
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
}

void DefaultDeviceFolderTest::SetUp() {
  CliFolderTest::SetUp();
  emu::Emulator create(folder);
}

std::string DefaultDeviceFolderTest::real(const std::string& name) {
  return std::string(TARVIX_TESTDATA_DIR) + "/real/" + name;
}

std::string tarvixctlPath() { return std::string(TARVIX_BINARY_DIR) + "/tarvixctl"; }

CliResult runTarvixctl(const std::vector<std::string>& args,
                       const std::vector<std::string>& environment) {
  std::string dir = tempDir();
  return collect(spawn(args, dir, environment), dir);
}

CliResult runTarvixctlAfter(const std::string& prelude, const std::vector<std::string>& args) {
  std::string dir = tempDir();
  return collect(spawn(args, dir, {}, prelude), dir);
}

CliProcess::CliProcess(const std::vector<std::string>& args,
                       const std::vector<std::string>& environment)
    : dir_(tempDir()) {
  pid_ = spawn(args, dir_, environment);
}

// A child still running gets SIGTERM and is reaped, and its output folder is removed.
CliProcess::~CliProcess() {
  if (pid_ > 0) finish(true);
}

std::string CliProcess::output() const { return readFile(dir_ + "/out"); }

// Rereads the whole output every 50 ms until the deadline. Overlapping occurrences count, so "aa"
// in "aaa" counts twice.
bool CliProcess::waitFor(const std::string& text, int seconds, size_t times) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string out = output();
    size_t found = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++found;
    if (found >= times) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void CliProcess::sendSignal(int signal) { kill(pid_, signal); }

CliResult CliProcess::finish(bool terminate) {
  if (terminate) kill(pid_, SIGTERM);
  CliResult result = collect(pid_, dir_);
  // Marks the child as reaped, so the destructor does not collect it again.
  pid_ = -1;
  return result;
}

}  // namespace tarvix::test
