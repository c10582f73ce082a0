// The real libhidapi-hidraw behind the HID seam. The build machines have no capture device, so
// these check that the library is linked and answers sanely when nothing is there.

#include <gtest/gtest.h>

#include "platform/usb/HidBackend.h"

using tarvix::platform::realHidBackend;

TEST(RealHid, EnumeratingAnAbsentDeviceReturnsNothing) {
  auto& hid = realHidBackend();
  // 0x2E4C:0x0FFF is inside an accepted vendor's range but no product of it exists.
  tarvix::platform::HidDeviceNode* list = hid.enumerate(0x2E4C, 0x0FFF);
  EXPECT_EQ(list, nullptr);
  hid.freeEnumeration(list);
}

TEST(RealHid, OpeningAMissingNodeFailsAndSaysWhich) {
  auto& hid = realHidBackend();
  EXPECT_EQ(hid.openPath("/dev/hidraw-tarvix-missing"), nullptr);
  EXPECT_NE(hid.lastError().find("/dev/hidraw-tarvix-missing"), std::string::npos);
}

TEST(RealHid, IsTheDefaultBackend) {
  EXPECT_EQ(&tarvix::platform::hidBackend(), &realHidBackend());
}
