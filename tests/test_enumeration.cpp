// Which devices discovery accepts, and the iterator the discovery timer walks. The device
// list is a platform service; here it is a table so every rule can be reached.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "control/DeviceEnumeration.h"
#include "platform/usb/DeviceList.h"

namespace {

using tarvix::platform::DeviceListEntry;

// Answers every listing from entries and counts each call, failed ones included, so a test can
// check how many enumerations a pass made; with available false the listing fails.
class TableDeviceList : public tarvix::platform::DeviceListSource {
 public:
  bool listDevices(std::vector<DeviceListEntry>& out) override {
    ++calls;
    // The failure returns before out is assigned, so the caller's vector keeps whatever it held.
    if (!available) return false;
    out = entries;
    return true;
  }
  std::vector<DeviceListEntry> entries;
  bool available = true;
  int calls = 0;
};

class Enumeration : public ::testing::Test {
 protected:
  // Every discovery call in these tests reads the device list from this fixture's table, installed
  // before each test.
  void SetUp() override { tarvix::platform::setDeviceListSource(&list); }
  void TearDown() override {
    tarvix::setLogObserver(nullptr);
    // Finish any pass in progress so the next test starts from a fresh enumeration.
    DeviceInfo* info = nullptr;
    // Each call that returns 0 steps an unfinished pass forward; the bound of 10 stops the loop
    // should a pass not end. The source is removed only after this, because these calls may still
    // list devices.
    for (int i = 0; i < 10 && TXUVC_ENUM_AVAILABLE_DEVICE_INFO(&info) == 0; ++i) {}
    tarvix::platform::setDeviceListSource(nullptr);
  }
  TableDeviceList list;
};

// The defaults, class Camera and description Cameras, are both accepted in the table below, so
// each case changes only the field it tests.
DeviceListEntry camera(const std::string& id, const std::string& cls = "Camera",
                       const std::string& desc = "Cameras") {
  DeviceListEntry e;
  e.className = cls;
  e.classDescription = desc;
  e.instanceId = id;
  return e;
}

TEST_F(Enumeration, AcceptanceRules) {
  struct Case {
    const char* what;
    DeviceListEntry entry;
    bool accepted;
    uint32_t vid, pid;
  };
  // Both entries carry the identifier of an accepted case, so their rejection rests on the
  // unreadable flag alone.
  DeviceListEntry unreadableClass = camera("USB\\VID_2E4C&PID_0151\\1-1");
  unreadableClass.classReadable = false;
  DeviceListEntry unreadableId = camera("USB\\VID_2E4C&PID_0151\\1-1");
  unreadableId.instanceIdReadable = false;
  // The 200-character identifier is the 22-character prefix through the last backslash plus 178
  // letters, 22 + 178 = 200.
  const Case cases[] = {
      {"class Image", camera("USB\\VID_2E4C&PID_0151&MI_00\\7&1", "Image", "Other"), true,
       0x2E4C, 0x0151},
      {"class Camera", camera("USB\\VID_2E4C&PID_0151\\1-1", "Camera", "Other"), true, 0x2E4C,
       0x0151},
      {"description Cameras only", camera("USB\\VID_1D6A&PID_632A\\1-2", "USB", "Cameras"), true,
       0x1D6A, 0x632A},
      {"description Imaging devices", camera("USB\\VID_1D6A&PID_632A\\1-2", "USB",
                                             "Imaging devices"), true, 0x1D6A, 0x632A},
      {"class case matters", camera("USB\\VID_2E4C&PID_0151\\1-1", "camera", "cameras"), false,
       0, 0},
      {"not an imaging device", camera("USB\\VID_2E4C&PID_0151\\1-1", "HIDClass", "Human"),
       false, 0, 0},
      {"lower-case markers", camera("usb\\vid_2e4c&pid_0151\\1-1"), true, 0x2E4C, 0x0151},
      {"vendor not listed", camera("USB\\VID_1234&PID_0151\\1-1"), false, 0, 0},
      {"product not listed", camera("USB\\VID_2E4C&PID_0999\\1-1"), false, 0, 0},
      {"family mark 15", camera("USB\\VID_2E4C&PID_0157\\1-1"), true, 0x2E4C, 0x0157},
      {"family mark in the wrong place", camera("USB\\VID_2E4C&PID_1500\\1-1"), false, 0, 0},
      {"vendor 0 is no empty slot", camera("USB\\VID_0000&PID_0151\\1-1"), false, 0, 0},
      {"product 0 is no empty slot", camera("USB\\VID_2E4C&PID_0000\\1-1"), false, 0, 0},
      {"no PID marker", camera("USB\\VID_2E4C\\1-1"), false, 0, 0},
      {"short hex after marker", camera("USB\\VID_2E4C&PID_15G\\1-1"), false, 0, 0},
      {"unreadable class", unreadableClass, false, 0, 0},
      {"unreadable identifier", unreadableId, false, 0, 0},
      {"identifier of 200 characters", camera("USB\\VID_2E4C&PID_0151\\" + std::string(178, 'S')),
       false, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // One entry per case means the count is either 0 or 1.
    list.entries = {k.entry};
    std::vector<DeviceInfo> found;
    ASSERT_EQ(EnumerateCaptureDevices(found), k.accepted ? 1u : 0u);
    if (!k.accepted) continue;
    EXPECT_EQ(found[0].vendorId, k.vid);
    EXPECT_EQ(found[0].productId, k.pid);
    // The lower-case case shows the identifier is returned with its letter case as listed, not
    // rewritten.
    EXPECT_EQ(std::string(found[0].instanceId), k.entry.instanceId) << "kept as read";
  }
}

TEST_F(Enumeration, ProductFamilyMarkIsTheSecondAndThirdHexDigit) {
  struct Case {
    uint32_t pid;
    int family;
  } cases[] = {{0x0157, 1}, {0x9150, 1}, {0x015F, 1}, {0x1500, 0}, {0x0051, 0}, {0x0000, 0}};
  for (const Case& k : cases) EXPECT_EQ(IsProductFamily(k.pid), k.family) << std::hex << k.pid;
}

TEST_F(Enumeration, ImagingMatchesAreWrittenToTheDebugOutput) {
  std::vector<std::string> raw;
  // Only Raw lines are kept; each matching class and description arrives as one raw line ending in
  // a newline.
  tarvix::setLogObserver([&](tarvix::LogKind k, std::string_view l) {
    if (k == tarvix::LogKind::Raw) raw.emplace_back(l);
  });
  list.entries = {camera("USB\\VID_2E4C&PID_0151\\1-1", "Camera", "Cameras")};
  std::vector<DeviceInfo> found;
  EnumerateCaptureDevices(found);
  // The observer holds a reference to raw, so it is cleared while raw still exists.
  tarvix::setLogObserver(nullptr);
  EXPECT_EQ(raw, (std::vector<std::string>{"Camera\n", "Cameras\n"}));
}

TEST_F(Enumeration, IteratorPassesAndRestarts) {
  // The VID_1234 entry is not accepted, so each pass yields the other three in list order.
  list.entries = {camera("USB\\VID_2E4C&PID_0151\\1-1"), camera("USB\\VID_1234&PID_0151\\1-9"),
                  camera("USB\\VID_2E4C&PID_0152\\1-2"), camera("USB\\VID_9FCD&PID_CE43\\SN1")};
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::string> seen;
    DeviceInfo* info = nullptr;
    while (TXUVC_ENUM_AVAILABLE_DEVICE_INFO(&info) == 0) {
      ASSERT_NE(info, nullptr);
      seen.emplace_back(info->instanceId);
    }
    // At the end of a pass the iterator sets the output to nullptr.
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"USB\\VID_2E4C&PID_0151\\1-1",
                                              "USB\\VID_2E4C&PID_0152\\1-2",
                                              "USB\\VID_9FCD&PID_CE43\\SN1"}));
  }
  // Two calls for two passes: the list is read once when a pass begins, not on every step, and a
  // call after the end begins a new pass.
  EXPECT_EQ(list.calls, 2) << "one enumeration per pass";
}

TEST_F(Enumeration, NothingAttachedEnumeratesOnEveryCallAndLeavesTheOutput) {
  DeviceInfo sentinel;
  // Covers both an empty list and a failed listing; calls is reset so each setting is counted
  // alone.
  for (bool available : {true, false}) {
    list.available = available;
    list.calls = 0;
    DeviceInfo* info = &sentinel;
    EXPECT_EQ(TXUVC_ENUM_AVAILABLE_DEVICE_INFO(&info), 1);
    EXPECT_EQ(TXUVC_ENUM_AVAILABLE_DEVICE_INFO(&info), 1);
    // When nothing is found, the output pointer is left as the caller set it.
    EXPECT_EQ(info, &sentinel);
    EXPECT_EQ(list.calls, 2);
  }
}

TEST_F(Enumeration, IdParsingReadsUpToFourHexDigits) {
  struct Case {
    const char* text;
    int32_t vid;
  } cases[] = {{"VID_2E4C", 0x2E4C}, {"xVID_2e4cZZ", 0x2E4C}, {"VID_12", 0x12},
               {"VID_G123", 0}, {"vid_2E4C", -1}, {"", -1}};
  for (const Case& k : cases) EXPECT_EQ(ParseIdAfterMarker(k.text, "VID_"), k.vid) << k.text;
}

// Discovery reads the platform's identifiers in any letter case; the open takes them as
// discovery handed them over, markers as written.
TEST_F(Enumeration, AnIdentifierIsReadOnceIntoItsParts) {
  const struct Case {
    const char* text;
    bool anyCase;
    int32_t vid, pid;
  } cases[] = {{"USB\\VID_2E4C&PID_0151\\A1B2", false, 0x2E4C, 0x0151},
               {"usb\\vid_2e4c&pid_0151\\a1b2", true, 0x2E4C, 0x0151},
               {"usb\\vid_2e4c&pid_0151\\a1b2", false, -1, -1},
               {"USB\\VID_2E4C\\1-2", false, 0x2E4C, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const DeviceIdentifier id = DeviceIdentifier::parse(c.text, c.anyCase);
    EXPECT_EQ(id.text, c.text);
    EXPECT_EQ(id.vendorId, c.vid);
    EXPECT_EQ(id.productId, c.pid);
  }
}

}  // namespace
