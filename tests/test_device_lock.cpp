// The per-device lock that keeps a second writer off a device: across processes, within one,
// after its holder died, and across a change of the device's identifier.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "maintenance/DeviceWriteLock.h"
#include "platform/os/DeviceLock.h"
#include "support/EmulatorFixture.h"
#include "support/TempDir.h"

using tarvix::os::deviceLockPath;
using tarvix::os::tryLockDevice;

namespace {

class DeviceLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1); }
  tarvix::test::TempDir dir{"tarvix-lock"};
};

TEST_F(DeviceLockTest, ASecondHolderLearnsWhoHasItUntilItIsReleased) {
  std::string why;
  auto first = tryLockDevice("1-2.3", "a firmware update", why);
  ASSERT_TRUE(first) << why;
  EXPECT_EQ(first->path(), (dir.path() / "tarvix-device-1-2.3.lock").string());

  std::string busy;
  EXPECT_FALSE(tryLockDevice("1-2.3", "an EDID write", busy));
  EXPECT_EQ(busy, "device busy: a firmware update is running (pid " + std::to_string(::getpid()) +
                      ")");
  // Another port is another device.
  EXPECT_TRUE(tryLockDevice("1-2.4", "an EDID write", why)) << why;

  first.reset();
  auto again = tryLockDevice("1-2.3", "an EDID write", why);
  EXPECT_TRUE(again) << why;
}

TEST_F(DeviceLockTest, TheLockDiesWithItsHolder) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string why;
    auto held = tryLockDevice("1-1", "a firmware update", why);
    const char ok = held ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  std::string busy;
  EXPECT_FALSE(tryLockDevice("1-1", "a firmware update", busy));
  EXPECT_EQ(busy, "device busy: a firmware update is running (pid " + std::to_string(child) + ")");

  ::kill(child, SIGKILL);  // no chance to let go
  int status = 0;
  ::waitpid(child, &status, 0);
  std::string why;
  EXPECT_TRUE(tryLockDevice("1-1", "a firmware update", why)) << why;
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(DeviceLockTest, NamesStayInTheirFolderAndLinksAreRefused) {
  EXPECT_EQ(deviceLockPath("../../etc/x"), (dir.path() / "tarvix-device-.._.._etc_x.lock").string());
  // Someone else's link where the lock file goes must not be followed.
  std::filesystem::create_symlink("/etc/hostname", deviceLockPath("1-9"));
  std::string why;
  EXPECT_FALSE(tryLockDevice("1-9", "a firmware update", why));
  EXPECT_NE(why.find("cannot use the device lock"), std::string::npos) << why;
  // Whatever the file holds is never shown raw (a terminal escape here).
  auto held = tryLockDevice("1-8", "x", why);
  ASSERT_TRUE(held) << why;
  std::ofstream(deviceLockPath("1-8")) << "12 an\x1b[2J update\n";
  std::string busy;
  EXPECT_FALSE(tryLockDevice("1-8", "x", busy));
  EXPECT_EQ(busy, "device busy: an?[2J update is running (pid 12)");
  std::ofstream(deviceLockPath("1-8")) << "garbage";
  EXPECT_FALSE(tryLockDevice("1-8", "x", busy));
  EXPECT_EQ(busy, "device busy: another program is changing it");
}

}  // namespace

namespace {

// The windows and tarvixctl know a device by its identifier, which a new serial number
// changes; the lock follows the USB port, which it does not.
class DeviceWriteLockTest : public tarvix::test::EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  }
  tarvix::test::TempDir dir{"tarvix-lock"};
};

TEST_F(DeviceWriteLockTest, TheLockFollowsThePortNotTheIdentifier) {
  std::string why;
  auto held = tarvix::maint::lockDeviceForWriting("USB\\VID_2E4C&PID_0151\\1-1",
                                                  "a firmware update", why);
  ASSERT_TRUE(held) << why;
  EXPECT_EQ(held->path(), (dir.path() / "tarvix-device-1-1.lock").string());

  auto identity = dev()->identity();
  identity.usbSerial = "ABCD1234";
  emulator.setIdentity(1, identity);
  EXPECT_EQ(tarvix::maint::deviceAtPort("1-1"), "USB\\VID_2E4C&PID_0151\\ABCD1234");
  std::string busy;
  EXPECT_FALSE(tarvix::maint::lockDeviceForWriting("USB\\VID_2E4C&PID_0151\\ABCD1234",
                                                   "an EDID write", busy));
  EXPECT_EQ(busy.rfind("device busy: a firmware update is running (pid ", 0), 0u) << busy;
}

}  // namespace
