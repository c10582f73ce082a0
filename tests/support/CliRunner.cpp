#include "support/CliRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
  char pattern[] = "/tmp/tarvixctl-run-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Starts tarvixctl with its standard output and error in files of `dir`.
pid_t spawn(const std::vector<std::string>& args, const std::string& dir) {
  std::string path = tarvixctlPath();
  std::vector<char*> argv;
  argv.push_back(path.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir + "/out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (dir + "/err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + path);
  return pid;
}

CliResult collect(pid_t pid, const std::string& dir) {
  CliResult result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = readFile(dir + "/out");
  result.err = readFile(dir + "/err");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return result;
}

}  // namespace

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
}

void CliFolderTest::TearDown() {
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

CliResult runTarvixctl(const std::vector<std::string>& args) {
  std::string dir = tempDir();
  return collect(spawn(args, dir), dir);
}

CliProcess::CliProcess(const std::vector<std::string>& args) : dir_(tempDir()) {
  pid_ = spawn(args, dir_);
}

CliProcess::~CliProcess() {
  if (pid_ > 0) finish(true);
}

std::string CliProcess::output() const { return readFile(dir_ + "/out"); }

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

CliResult CliProcess::finish(bool terminate) {
  if (terminate) kill(pid_, SIGTERM);
  CliResult result = collect(pid_, dir_);
  pid_ = -1;
  return result;
}

}  // namespace tarvix::test
