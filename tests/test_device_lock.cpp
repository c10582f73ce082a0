// The writer lock that keeps a second writer off a device: held on the device's own node, so
// it binds every process whatever its environment or user; dies with its holder; names who
// holds it from a note only the holder's user can have written; and one emulated bus never
// blocks another.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "emulator/Emulator.h"
#include "maintenance/DeviceWriteLock.h"
#include "platform/os/DeviceLock.h"
#include "platform/os/PrivateDir.h"
#include "support/EmulatorFixture.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using tarvix::os::tryLockDevice;

namespace {

// A uid different from the test's own, used for both the uid and the gid when a root test acts as
// a second user.
constexpr uid_t kOtherUser = 65534;

// Runs `body` in a child process that reports one character back, then stays until killed.
class Holder {
 public:
  // The parent blocks in read() until the child answers. If the pipe cannot be made, or the child
  // dies or fails before writing, answer_ stays 0. The child pauses afterward, so whatever body()
  // took stays held until stop() kills it.
  explicit Holder(const std::function<char()>& body) {
    int ends[2];
    if (::pipe(ends) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const char answer = body();
      // Exit code 2 marks a child that could not report back; the parent then reads end-of-file.
      if (::write(ends[1], &answer, 1) != 1) ::_exit(2);
      ::pause();
      ::_exit(0);
    }
    ::close(ends[1]);
    if (::read(ends[0], &answer_, 1) != 1) answer_ = 0;
    ::close(ends[0]);
  }
  ~Holder() { stop(); }
  char answer() const { return answer_; }
  pid_t pid() const { return pid_; }
  // SIGKILL gives the holder no chance to release anything, so the tests show the lock goes away
  // with its process. waitpid reaps the child, and resetting pid_ makes stop() safe to call again;
  // the destructor relies on that.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);  // no chance to let go
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  char answer_ = 0;
};

// Each test gets its own runtime folder through XDG_RUNTIME_DIR, restored in TearDown. node is an
// empty regular file standing in for a hidraw node.
class DeviceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty saved value means unset, so TearDown unsets the variable rather than restoring it
    // as empty.
    saved_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    node = (dir.path() / "hidraw0").string();
    std::ofstream(node).flush();
  }
  void TearDown() override {
    if (saved_.empty()) ::unsetenv("XDG_RUNTIME_DIR");
    else ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
  }
  tarvix::test::TempDir runtime{"tarvix-run"};
  tarvix::test::TempDir dir{"tarvix-lock"};
  std::string node;
  std::string saved_;
};

// Both attempts come from one process, so the lock excludes a second attempt even within its
// holder's own process. Releasing the first lock with reset() frees it for the next taker.
TEST_F(DeviceLockTest, ASecondHolderLearnsWhoHasItForWhatAndSinceWhenUntilItIsReleased) {
  std::string why;
  auto first = tryLockDevice(node, "a firmware update", why);
  ASSERT_TRUE(first) << why;
  std::string busy;
  EXPECT_FALSE(tryLockDevice(node, "an EDID write", busy));
  EXPECT_TRUE(std::regex_match(busy, std::regex("device busy: a firmware update is running \\(pid " +
                                                std::to_string(::getpid()) +
                                                ", since \\d\\d:\\d\\d:\\d\\d\\)")))
      << busy;
  first.reset();
  EXPECT_TRUE(tryLockDevice(node, "an EDID write", why)) << why;
}

// A desktop session, ssh, cron and sudo see different environments; the node is the same.
TEST_F(DeviceLockTest, HoldersWithAnotherEnvironmentOrNoneStillExcludeEachOther) {
  // The child takes the lock with a different runtime folder or with none. The parent keeps its
  // own folder, yet it is still refused and still reads the child's pid.
  for (const char* runtimeDir : {"/nonexistent-runtime", ""}) {
    SCOPED_TRACE(runtimeDir);
    Holder child([&] {
      if (*runtimeDir) ::setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
      else ::unsetenv("XDG_RUNTIME_DIR");
      std::string why;
      // static, so the lock outlives the lambda's return: the child keeps it while it pauses,
      // instead of releasing it before the parent checks.
      static std::optional<tarvix::os::DeviceLock> held;
      held = tryLockDevice(node, "a firmware update", why);
      return held ? 'y' : 'n';
    });
    ASSERT_EQ(child.answer(), 'y');
    std::string busy;
    EXPECT_FALSE(tryLockDevice(node, "a firmware update", busy));
    // The child kept its note in /tmp/tarvix-<uid>, where this user looks too.
    EXPECT_EQ(busy.rfind("device busy: a firmware update is running (pid " +
                             std::to_string(child.pid()) + ", since ",
                         0),
              0u)
        << busy;
    // Once the child is killed, the lock is free again although the child never released it.
    child.stop();
    std::string why;
    EXPECT_TRUE(tryLockDevice(node, "a firmware update", why)) << why;
  }
}

// Only a regular node is accepted. A symlink is refused even when it points at a valid node, and
// so are a FIFO, a folder and a missing path. Every refusal starts with the same prefix naming the
// path.
TEST_F(DeviceLockTest, NodesThatAreNoDeviceOrLockFileAreRefused) {
  const std::string link = (dir.path() / "link").string();
  fs::create_symlink(node, link);
  const std::string fifo = (dir.path() / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder");
  for (const std::string& path : {link, fifo, (dir.path() / "folder").string(),
                                  (dir.path() / "missing").string()}) {
    std::string why;
    EXPECT_FALSE(tryLockDevice(path, "x", why)) << path;
    EXPECT_EQ(why.rfind("cannot take the writer lock on " + path + ": ", 0), 0u) << why;
  }
}

// Only those who may write the device can hold its lock, and the holder's note is believed
// only when the holder's user wrote it.
TEST_F(DeviceLockTest, AnotherUserCanNeitherHoldTheLockNorSpeakForItsHolder) {
  // Both root-only tests switch the child to kOtherUser. The child answers 'u' if it cannot switch
  // user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  // The node is readable but not writable by the other user, so that user's attempt is expected to
  // fail with "Permission denied", which gives 'd'.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(node.c_str(), 0644), 0);
  Holder stranger([&] {
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) return 'u';
    std::string why;
    static std::optional<tarvix::os::DeviceLock> held;
    held = tryLockDevice(node, "a firmware update", why);
    return held ? 'y' : why.find("Permission denied") != std::string::npos ? 'd' : 'n';
  });
  EXPECT_EQ(stranger.answer(), 'd');
  std::string why;
  auto mine = tryLockDevice(node, "an EDID write", why);
  ASSERT_TRUE(mine) << why;

  // A note that is not the holder's own is not shown, whatever it says.
  const std::string note = [&] {
    for (const auto& e : fs::directory_iterator(runtime.path()))
      if (e.path().filename().string().rfind("tarvix-writer-", 0) == 0) return e.path().string();
    return std::string();
  }();
  ASSERT_FALSE(note.empty());
  // The note gets other contents and is handed to the other user. The message then falls back to
  // the generic wording, with this process's pid rather than the 1 written in the note.
  std::ofstream(note) << "a harmless check\n1\n";
  ASSERT_EQ(::chown(note.c_str(), kOtherUser, kOtherUser), 0);
  std::string busy;
  EXPECT_FALSE(tryLockDevice(node, "x", busy));
  EXPECT_EQ(busy, "device busy: another program is changing it (pid " +
                      std::to_string(::getpid()) + ")");
}

TEST_F(DeviceLockTest, AWriterOfAnotherUserIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // The node is writable by all this time, so the other user can hold the lock. With no
  // XDG_RUNTIME_DIR its note goes to the fallback folder, where root still finds it.
  ASSERT_EQ(::chmod(node.c_str(), 0666), 0);
  Holder other([&] {
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) return 'u';
    ::unsetenv("XDG_RUNTIME_DIR");
    std::string why;
    static std::optional<tarvix::os::DeviceLock> held;
    held = tryLockDevice(node, "a firmware update", why);
    return held ? 'y' : 'n';
  });
  ASSERT_EQ(other.answer(), 'y');
  std::string busy;
  EXPECT_FALSE(tryLockDevice(node, "x", busy));
  EXPECT_EQ(busy.rfind("device busy: a firmware update is running (pid " +
                           std::to_string(other.pid()) + ", since ",
                       0),
            0u)
      << busy;
}

// moveTo to the node already held succeeds without change. Moving to a new node releases the old
// one and holds the new one.
TEST_F(DeviceLockTest, TheLockMovesToTheNodeTheDeviceComesBackUnder) {
  std::string why;
  auto lock = tryLockDevice(node, "a firmware update", why);
  ASSERT_TRUE(lock) << why;
  EXPECT_TRUE(lock->moveTo(node, why)) << why;  // the same node: nothing to do
  const std::string next = (dir.path() / "hidraw1").string();
  std::ofstream(next).flush();
  ASSERT_TRUE(lock->moveTo(next, why)) << why;
  EXPECT_EQ(lock->path(), next);
  std::string busy;
  EXPECT_FALSE(tryLockDevice(next, "x", busy));
  EXPECT_TRUE(tryLockDevice(node, "x", why)) << "the old node was not let go";

  // A writer that took the new node first keeps it; the lock stays where it was.
  const std::string third = (dir.path() / "hidraw2").string();
  std::ofstream(third).flush();
  auto other = tryLockDevice(third, "an EDID write", why);
  ASSERT_TRUE(other) << why;
  // A failed move reports the other holder's purpose and keeps the lock where it was, still held.
  EXPECT_FALSE(lock->moveTo(third, busy));
  EXPECT_EQ(busy.rfind("device busy: an EDID write is running", 0), 0u) << busy;
  EXPECT_EQ(lock->path(), next);
  EXPECT_FALSE(tryLockDevice(next, "x", busy));
}

// isPrivateDir accepts only a real folder, owned by the given uid and closed to others. A symlink
// is refused even when it points to a private folder.
TEST(PrivateDir, AFolderThatIsNotTheUsersAloneIsRefused) {
  tarvix::test::TempDir dir{"tarvix-private"};
  const std::string mine = (dir.path() / "mine").string();
  ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
  const std::string open = (dir.path() / "open").string();
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  // chmod after mkdir, because mkdir's mode is reduced by the umask and would not give 0777.
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const std::string link = (dir.path() / "link").string();
  fs::create_symlink(mine, link);
  std::string why;
  EXPECT_TRUE(tarvix::os::isPrivateDir(mine, ::geteuid(), why)) << why;
  EXPECT_FALSE(tarvix::os::isPrivateDir(open, ::geteuid(), why));
  EXPECT_NE(why.find("open to other users (mode 777)"), std::string::npos) << why;
  EXPECT_FALSE(tarvix::os::isPrivateDir(link, ::geteuid(), why));
  EXPECT_FALSE(tarvix::os::isPrivateDir(mine, ::geteuid() + 1, why));
  EXPECT_NE(why.find("belongs to another user"), std::string::npos) << why;

  // XDG_RUNTIME_DIR open to others is passed over for the fallback, never used.
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string before = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
  // An XDG_RUNTIME_DIR open to others is never chosen. The result may be empty if the fallback is
  // also unusable; otherwise it must be the fallback.
  const std::string chosen = tarvix::os::privateRuntimeDir(why);
  EXPECT_NE(chosen, open);
  if (!chosen.empty()) {
    EXPECT_EQ(chosen, tarvix::os::fallbackRuntimeDir(::geteuid()));
  }
  if (before.empty()) ::unsetenv("XDG_RUNTIME_DIR");
  else ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
}

}  // namespace

namespace {

// The windows and tarvixctl know a device by its identifier; the lock is held on its node.
class DeviceWriteLockTest : public tarvix::test::EmulatorTest {
 protected:
  // The emulator is set up before the runtime folder is redirected, and TearDown undoes the two in
  // reverse order.
  void SetUp() override {
    EmulatorTest::SetUp();
    saved_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_.empty()) ::unsetenv("XDG_RUNTIME_DIR");
    else ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    EmulatorTest::TearDown();
  }
  tarvix::test::TempDir runtime{"tarvix-run"};
  std::string saved_;
};

// The lock is taken by the device's identifier at port 1-1. Giving the device a serial changes its
// identifier but not its node, so a lock requested under the new identifier is refused, and
// keepDeviceLocked accepts the held lock under it.
TEST_F(DeviceWriteLockTest, TheLockStaysWithTheDeviceAcrossANewSerial) {
  std::string why;
  auto held = tarvix::maint::lockDeviceForWriting("USB\\VID_2E4C&PID_0151\\1-1",
                                                  "a firmware update", why);
  ASSERT_TRUE(held) << why;
  auto identity = dev()->identity();
  identity.usbSerial = "ABCD1234";
  emulator.setIdentity(1, identity);
  EXPECT_EQ(tarvix::maint::deviceAtPort("1-1"), "USB\\VID_2E4C&PID_0151\\ABCD1234");
  std::string busy;
  EXPECT_FALSE(tarvix::maint::lockDeviceForWriting("USB\\VID_2E4C&PID_0151\\ABCD1234",
                                                   "an EDID write", busy));
  EXPECT_EQ(busy.rfind("device busy: a firmware update is running (pid ", 0), 0u) << busy;
  EXPECT_TRUE(tarvix::maint::keepDeviceLocked(*held, "USB\\VID_2E4C&PID_0151\\ABCD1234", why))
      << why;
  // Another card is another lock; a card that is not there has none.
  tarvix::emu::DeviceIdentity second;
  second.usbSerial = "SECOND";
  ASSERT_EQ(emulator.addDevice(second), 2);
  EXPECT_TRUE(tarvix::maint::lockDeviceForWriting("USB\\VID_2E4C&PID_0151\\SECOND", "x", why))
      << why;
  // An identifier matching no attached device fails before any node is touched, with a message
  // naming that identifier.
  EXPECT_FALSE(tarvix::maint::lockDeviceForWriting("USB\\VID_2E4C&PID_0151\\GONE", "x", why));
  EXPECT_EQ(why, "cannot take the writer lock: no device USB\\VID_2E4C&PID_0151\\GONE is attached");
}

// Every emulated bus is its own: the same port on two of them is two devices.
TEST_F(DeviceWriteLockTest, UnrelatedEmulatedDevicesNeverBlockEachOther) {
  // Emulators a and b use separate folders, sameAsA shares a's folder, and memory has none.
  // writerLockFile gives one lock file per folder and device, and "" for a path that is not one of
  // that emulator's devices.
  tarvix::test::TempDir folders{"tarvix-emu"};
  tarvix::emu::Emulator a(folders.path() / "a"), b(folders.path() / "b"),
      sameAsA(folders.path() / "a"), memory;
  auto lockFile = [](tarvix::emu::Emulator& e, const std::string& hidPath) {
    return e.writerLockFile(hidPath);
  };
  const std::string fileA = lockFile(a, (folders.path() / "a" / "dev1").string());
  const std::string fileB = lockFile(b, (folders.path() / "b" / "dev1").string());
  const std::string fileMemory = lockFile(memory, "emulator:dev1");
  const std::string fileOwn = lockFile(emulator, "emulator:dev1");
  for (const std::string& f : {fileA, fileB, fileMemory, fileOwn}) ASSERT_FALSE(f.empty());
  EXPECT_EQ(lockFile(sameAsA, (folders.path() / "a" / "dev1").string()), fileA);
  EXPECT_EQ(lockFile(memory, "/etc/passwd"), "");  // only its own devices
  std::string why;
  auto held = tryLockDevice(fileA, "a firmware update", why);
  ASSERT_TRUE(held) << why;
  // Holding a's lock must not block b, the folderless emulator or the fixture's own emulator.
  for (const std::string& f : {fileB, fileMemory, fileOwn})
    EXPECT_TRUE(tryLockDevice(f, "a firmware update", why)) << f << ": " << why;
  EXPECT_FALSE(tryLockDevice(fileA, "an EDID write", why));
}

}  // namespace
