// The program as separate processes: one instance at a time (a second start raises the first
// and ends), the restart hand-over, and the window on a real X server with the native video
// path.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/CMyTarvixApp.h"
#include "emulator/Emulator.h"
#include "platform/os/NamedLock.h"
#include "support/MediaFixtures.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

using tarvix::app::CMyTarvixApp;
using tarvix::platform::NamedLock;

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One tarvix process with its standard error in a file.
class Program {
 public:
  Program(const std::vector<std::string>& args, const std::string& errFile,
          const std::vector<std::string>& env)
      : errFile_(errFile) {
    std::vector<std::string> argv{std::string(std::getenv("TARVIX_BIN_DIR")) + "/tarvix"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> a;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      bool overridden = false;
      for (const auto& o : env)
        if (kv.substr(0, kv.find('=') + 1) == o.substr(0, o.find('=') + 1)) overridden = true;
      if (!overridden) envStrings.push_back(kv);
    }
    for (const auto& o : env)
      if (o.back() != '=') envStrings.push_back(o);  // "NAME=" removes NAME
    std::vector<char*> e;
    for (auto& s : envStrings) e.push_back(s.data());
    e.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, a[0], &actions, nullptr, a.data(), e.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() { stop(); }
  bool started() const { return pid_ > 0; }
  std::string err() const { return readFile(errFile_); }
  bool saw(const std::string& text) const { return err().find(text) != std::string::npos; }
  // The exit code once it ended by itself within `ms`; nullopt while it still runs.
  std::optional<int> waitExit(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      QThread::msleep(20);
    }
    return std::nullopt;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid() const { return pid_; }

 private:
  std::string errFile_;
  pid_t pid_ = -1;
};

bool waitFor(const std::function<bool()>& condition, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!condition()) {
    if (t.elapsed() > ms) return false;
    QThread::msleep(20);
  }
  return true;
}

// A process waits in flock for the lock file at `path` (the kernel lists waiters with "->").
bool someoneWaitsFor(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  std::istringstream locks(readFile("/proc/locks"));
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

class Instances : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lock files of our own: no clash with a running Tarvix or a parallel test.
    previous_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  }
  void TearDown() override {
    if (previous_.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", previous_.c_str(), 1);
  }
  std::vector<std::string> env(bool offscreen = true) {
    return {"XDG_RUNTIME_DIR=" + dir.path().string(), "TARVIX_TRACE=1",
            offscreen ? "QT_QPA_PLATFORM=offscreen" : "QT_QPA_PLATFORM="};
  }
  std::string errPath(const char* name) { return (dir.path() / name).string(); }

  tarvix::test::TempDir dir{"tarvix-instances"};
  std::string previous_;
};

TEST_F(Instances, SecondStartRaisesTheFirstAndEnds) {
  Program first({"--emulate"}, errPath("first.err"), env());
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(waitFor([&] { return first.saw("Found UVC Device Count 1"); })) << first.err();

  Program second({"--emulate"}, errPath("second.err"), env());
  const auto code = second.waitExit(20000);
  ASSERT_TRUE(code.has_value()) << "the second instance kept running";
  EXPECT_EQ(0, *code);
  EXPECT_FALSE(second.saw("Found UVC Device")) << second.err();
  EXPECT_TRUE(waitFor([&] { return first.saw("Second start: raising the main window"); }));
  EXPECT_FALSE(first.waitExit(0).has_value());
}

// A listening Unix socket of the test's own at `path`, non-blocking: accepted() tells whether
// anyone connected.
class PlantedSocket {
 public:
  explicit PlantedSocket(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd_, 8) == 0;
  }
  ~PlantedSocket() { close(fd_); }
  bool ok() const { return ok_; }
  bool accepted() const {
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    close(c);
    return true;
  }

 private:
  int fd_;
  bool ok_ = false;
};

// Connects to the Unix socket at `path` without waiting; -1 when it refused.
int connectTo(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  close(fd);
  return -1;
}

int openDescriptors(pid_t pid) {
  int n = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++n;
  return n;
}

TEST_F(Instances, HeldConnectionsNeverSilenceTheRaiseServer) {
  Program first({"--emulate"}, errPath("first.err"), env());
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(waitFor([&] { return first.saw("Found UVC Device Count 1"); })) << first.err();
  // Few descriptors to spare, as after a long session: held connections must not use them up.
  const auto spare = rlim_t(openDescriptors(first.pid()) + 40);
  const rlimit tight{spare, spare};
  ASSERT_EQ(0, prlimit(first.pid(), RLIMIT_NOFILE, &tight, nullptr)) << std::strerror(errno);

  const std::string socketPath = NamedLock::pathFor(CMyTarvixApp::kInstanceName) + ".sock";
  std::vector<int> held;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 20; ++i)
      if (const int fd = connectTo(socketPath); fd >= 0) held.push_back(fd);
    QThread::msleep(20);
  }
  EXPECT_GT(held.size(), 100u);

  Program second({"--emulate"}, errPath("second.err"), env());
  const auto code = second.waitExit(20000);
  ASSERT_TRUE(code.has_value());
  EXPECT_TRUE(waitFor([&] { return first.saw("Second start: raising the main window"); })) << second.err();
  for (const int fd : held) close(fd);
}

TEST_F(Instances, AFolderOthersMayWriteIsNeverUsedForTheInstance) {
  // A runtime folder open to everyone, where someone has planted a held marker and a socket.
  tarvix::test::TempDir open{"tarvix-open"};
  ASSERT_EQ(0, chmod(open.path().c_str(), 0777));
  const std::string marker = (open.path() / "tarvix-TARVIX.MP.lock").string();
  const int planted = ::open(marker.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(planted, 0);
  ASSERT_EQ(0, flock(planted, LOCK_EX));
  PlantedSocket socket(marker + ".sock");
  ASSERT_TRUE(socket.ok());

  Program program({"--emulate"}, errPath("open.err"),
                  {"XDG_RUNTIME_DIR=" + open.path().string(), "TARVIX_TRACE=1", "QT_QPA_PLATFORM=offscreen"});
  EXPECT_TRUE(waitFor([&] { return program.saw("Found UVC Device Count 1"); })) << program.err();
  EXPECT_FALSE(socket.accepted()) << "it sent \"raise\" into a folder that is not the user's alone";
  close(planted);
}

TEST_F(Instances, RestartWaitsForItsPredecessor) {
  NamedLock predecessor;
  ASSERT_TRUE(predecessor.tryAcquire(CMyTarvixApp::kRestartName));
  Program restarted({"--emulate", "--Restart"}, errPath("restarted.err"), env());
  ASSERT_TRUE(restarted.started());
  ASSERT_TRUE(waitFor([&] { return someoneWaitsFor(NamedLock::pathFor(CMyTarvixApp::kRestartName)); }));
  // Still waiting: it has not taken the instance marker.
  NamedLock probe;
  ASSERT_TRUE(probe.tryAcquire(CMyTarvixApp::kInstanceName));
  probe.release();

  predecessor.release();
  ASSERT_TRUE(waitFor([&] { return restarted.saw("Found UVC Device Count 1"); })) << restarted.err();
  bool busy = false;
  EXPECT_FALSE(probe.tryAcquire(CMyTarvixApp::kInstanceName, &busy));
  EXPECT_TRUE(busy);
}

TEST_F(Instances, RestartWithoutPredecessorStartsAtOnce) {
  Program restarted({"--emulate", "--Restart"}, errPath("restarted.err"), env());
  EXPECT_TRUE(waitFor([&] { return restarted.saw("Found UVC Device Count 1"); })) << restarted.err();
}

TEST_F(Instances, NoDisplaySaysSoInOneLine) {
  Program program({}, errPath("nodisplay.err"),
                  {"QT_QPA_PLATFORM=", "DISPLAY=", "WAYLAND_DISPLAY=",
                   "XDG_RUNTIME_DIR=" + dir.path().string()});
  const auto code = program.waitExit(20000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(1, *code);
  const std::string err = program.err();
  EXPECT_NE(std::string::npos, err.find("no display"));
  EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n'));
}

TEST_F(Instances, WindowPreviewsOnAVirtualXServer) {
  tarvix::test::VirtualDisplay display;
  if (!display.started()) GTEST_SKIP() << "Xvfb could not be started";
  Program program({"--emulate"}, errPath("x11.err"), env(false));
  ASSERT_TRUE(waitFor([&] { return program.saw("CAnalogDeviceAudioGraph::GetFormat"); }))
      << program.err();
  // The native renderer was taken, and the graphs run without an error line.
  EXPECT_FALSE(program.saw("ERROR!!")) << program.err();
  EXPECT_FALSE(program.saw("media graph: ")) << program.err();
  EXPECT_FALSE(program.waitExit(1500).has_value()) << program.err();
}

// The native preview of a 4:3 source in the program's own window, where the toolkit and the
// video sink share the pixels: the picture in the middle, the bars beside it black.
TEST_F(Instances, NativePreviewShowsA4x3PictureBetweenBlackBars) {
  tarvix::test::VirtualDisplay display;
  if (!display.started()) GTEST_SKIP() << "Xvfb could not be started";
  const std::filesystem::path folder = dir.path() / "emulator";
  {
    tarvix::emu::Emulator emulator(folder);
    tarvix::emu::SignalState signal;
    signal.width = 1024;
    signal.height = 768;
    emulator.setSignal(1, signal);
  }
  Program program({"--emulate=" + folder.string()}, errPath("bars.err"), env(false));
  // The preview area is 740 x 459: the picture 612 wide from x = 64.
  unsigned long preview = 0;
  ASSERT_TRUE(waitFor([&] { return (preview = tarvix::test::findWindowOfSize(740, 459)) != 0; }))
      << program.err();
  auto black = [](unsigned long pixel) { return (pixel & 0xF0F0F0) == 0; };
  std::string seen;
  EXPECT_TRUE(waitFor([&] {
    const auto rows = tarvix::test::windowRows(preview);
    if (rows.size() != 459) return false;
    int lit = 0, barsLit = 0;
    for (const auto& row : rows) {
      for (int x = 0; x < 740; ++x) {
        if (black(row[static_cast<size_t>(x)])) continue;
        (x < 64 || x >= 676 ? barsLit : lit) += 1;
      }
    }
    seen = std::to_string(lit) + " picture pixels lit, " + std::to_string(barsLit) + " bar pixels lit";
    // Device 1's picture: seven of its eight bars are coloured.
    return barsLit == 0 && lit > 612 * 459 * 6 / 8;
  })) << seen;
}

}  // namespace
