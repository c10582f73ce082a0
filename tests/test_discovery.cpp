// The device list from udev, the hot-plug monitor, and what the emulator puts in their place.

#include <fnmatch.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "control/DeviceEnumeration.h"
#include "emulator/Emulator.h"
#include "platform/usb/DeviceList.h"
#include "platform/usb/HotplugMonitor.h"
#include "platform/usb/UdevDeviceList.h"
#include "platform/usb/UdevHotplugSource.h"

namespace {

using tarvix::platform::DeviceListEntry;
using tarvix::platform::HotplugEvent;
using tarvix::platform::HotplugMonitor;
using tarvix::platform::HotplugSource;
using tarvix::platform::UsbDeviceRecord;
using Kind = HotplugEvent::Kind;

// --- the udev device list ------------------------------------------------------------------

struct ClassCase {
  const char* name;
  UsbDeviceRecord record;
  const char* className;
  const char* description;
  const char* instanceId;  // nullptr: not readable
};

const ClassCase kClassCases[] = {
    {"capture device by port path",
     {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3", "1-2.3", "2e4c", "0151", "", "ef",
      {"0e", "0e", "01", "01", "03"}},
     "Camera", "Cameras", "USB\\VID_2E4C&PID_0151\\1-2.3"},
    {"capture device by serial",
     {"/sys/devices/x/usb1/1-4", "1-4", "1d6a", "632a", "A1B2C3D4", "00", {"0e", "03"}},
     "Camera", "Cameras", "USB\\VID_1D6A&PID_632A\\A1B2C3D4"},
    {"serial that could break the identifier",
     {"/sys/devices/x/usb1/1-5", "1-5", "2e4c", "0151", "AB\\C D\x01", "00", {"0e"}},
     "Camera", "Cameras", "USB\\VID_2E4C&PID_0151\\AB_C_D_"},
    {"serial with non-ASCII characters, one '_' each",
     {"/sys/devices/x/usb1/1-6", "1-6", "2e4c", "0151", "N\xC2\xBA 7\xE2\x82\xAC", "00", {"0e"}},
     "Camera", "Cameras", "USB\\VID_2E4C&PID_0151\\N__7_"},
    {"root hub", {"/sys/devices/x/usb1", "usb1", "1d6b", "0002", "0000:00:14.0", "09", {"09"}},
     "USB", "Universal Serial Bus controllers", "USB\\VID_1D6B&PID_0002\\0000:00:14.0"},
    {"keyboard", {"/sys/devices/x/usb1/1-6", "1-6", "046d", "c31c", "", "00", {"03", "03"}},
     "HIDClass", "Human Interface Devices", "USB\\VID_046D&PID_C31C\\1-6"},
    {"headset with the supported IDs",
     {"/sys/devices/x/usb1/1-7", "1-7", "2e4c", "0151", "", "00", {"01", "01", "03"}}, "MEDIA",
     "Sound, video and game controllers", "USB\\VID_2E4C&PID_0151\\1-7"},
    {"boot loader without interfaces",
     {"/sys/devices/x/usb1/1-8", "1-8", "04b4", "00f3", "", "00", {}}, "USB",
     "Universal Serial Bus devices", "USB\\VID_04B4&PID_00F3\\1-8"},
    {"vendor ID unreadable", {"/sys/devices/x/usb1/1-9", "1-9", "", "0151", "", "00", {"0e"}},
     "Camera", "Cameras", nullptr},
    {"product ID not hexadecimal",
     {"/sys/devices/x/usb1/1-9", "1-9", "2e4c", "01z1", "", "00", {"0e"}}, "Camera", "Cameras",
     nullptr},
};

TEST(UdevDeviceList, ClassesAndIdentifiers) {
  for (const ClassCase& c : kClassCases) {
    SCOPED_TRACE(c.name);
    auto list = tarvix::platform::buildDeviceList({c.record});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].className, c.className);
    EXPECT_EQ(list[0].classDescription, c.description);
    EXPECT_TRUE(list[0].classReadable);
    EXPECT_TRUE(list[0].descriptionReadable);
    EXPECT_EQ(list[0].instanceIdReadable, c.instanceId != nullptr);
    if (c.instanceId) {
      EXPECT_EQ(list[0].instanceId, c.instanceId);
    }
  }
}

// The longest serial string a device can report (126 characters, each of several UTF-8
// bytes) still gives an identifier the enumeration accepts.
TEST(UdevDeviceList, LongestSerialIsStillDiscovered) {
  std::string serial;
  for (int i = 0; i < 126; ++i) serial += "\xE2\x82\xAC";
  UsbDeviceRecord record{"/sys/devices/x/usb1/1-2", "1-2", "2e4c", "0151", serial, "ef", {"0e"}};
  struct OneDevice : tarvix::platform::DeviceListSource {
    std::vector<DeviceListEntry> entries;
    bool listDevices(std::vector<DeviceListEntry>& out) override {
      out = entries;
      return true;
    }
  } source;
  source.entries = tarvix::platform::buildDeviceList({record});
  tarvix::platform::setDeviceListSource(&source);
  std::vector<DeviceInfo> found;
  EXPECT_EQ(EnumerateCaptureDevices(found), 1u);
  tarvix::platform::setDeviceListSource(nullptr);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(std::string(found[0].instanceId), "USB\\VID_2E4C&PID_0151\\" + std::string(126, '_'));
}

// The ordinal of a device among devices of its model must be the position of its HID interface
// in hidapi's list, which follows the order of the hidraw nodes' sysfs paths.
TEST(UdevDeviceList, SysfsOrderFollowsTheHidInterfaces) {
  struct Case {
    const char* first;
    const char* second;
  } cases[] = {
      {"/sys/devices/p/usb1", "/sys/devices/p/usb1/1-1"},
      {"/sys/devices/p/usb1/1-2.1", "/sys/devices/p/usb1/1-2"},  // 1-2.1/... < 1-2/1-2:1.4/...
      {"/sys/devices/p/usb1/1-10", "/sys/devices/p/usb1/1-2"},
      {"/sys/devices/p/usb1/1-2", "/sys/devices/p/usb2/2-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " before " + c.second);
    EXPECT_TRUE(tarvix::platform::sysfsOrderLess(c.first, c.second));
    EXPECT_FALSE(tarvix::platform::sysfsOrderLess(c.second, c.first));
    // What hidapi compares: the hidraw nodes below the two devices.
    std::string hidA = std::string(c.first) + "/x:1.4/0003:2E4C:0151.0001/hidraw/hidraw0";
    std::string hidB = std::string(c.second) + "/x:1.4/0003:2E4C:0151.0002/hidraw/hidraw1";
    if (std::string(c.second).rfind(c.first, 0) != 0) {
      EXPECT_LT(hidA, hidB);
    }
  }

  auto record = [](const char* syspath, const char* port) {
    return UsbDeviceRecord{syspath, port, "2e4c", "0151", "", "ef", {"0e"}};
  };
  auto list = tarvix::platform::buildDeviceList(
      {record("/sys/devices/p/usb1/1-2", "1-2"), record("/sys/devices/p/usb1/1-10", "1-10"),
       record("/sys/devices/p/usb1/1-2.1", "1-2.1")});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].instanceId, "USB\\VID_2E4C&PID_0151\\1-10");
  EXPECT_EQ(list[1].instanceId, "USB\\VID_2E4C&PID_0151\\1-2.1");
  EXPECT_EQ(list[2].instanceId, "USB\\VID_2E4C&PID_0151\\1-2");
}

// Two attached devices never share an identifier: a serial string that another device of the
// same model also reports (cheap cards ship with one, and a user may set any) gives way to
// each one's port path, and the ordinal then tells the two apart.
TEST(UdevDeviceList, SharedSerialsGiveWayToPortPaths) {
  auto camera = [](const char* port, const char* pid, const char* serial) {
    return UsbDeviceRecord{std::string("/sys/devices/p/usb1/") + port, port, "2e4c", pid, serial,
                           "ef", {"0e", "03"}};
  };
  struct Case {
    const char* name;
    std::vector<UsbDeviceRecord> records;
    std::vector<std::string> ids;  // the identifiers' last part, in list order
  } cases[] = {
      {"one model, one serial", {camera("1-2", "0151", "SAME"), camera("1-3", "0151", "SAME")},
       {"1-2", "1-3"}},
      {"unique serials stay", {camera("1-2", "0151", "A1"), camera("1-3", "0151", "B2")},
       {"A1", "B2"}},
      {"two models may share a serial",
       {camera("1-2", "0151", "SAME"), camera("1-3", "0152", "SAME")}, {"SAME", "SAME"}},
      {"a repeated serial among three",
       {camera("1-2", "0151", "X"), camera("1-3", "0151", "Y"), camera("1-4", "0151", "X")},
       {"1-2", "Y", "1-4"}},
      {"a serial that spells another device's port path",
       {camera("1-2", "0151", "1-3"), camera("1-3", "0151", "")}, {"1-2", "1-3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto list = tarvix::platform::buildDeviceList(c.records);
    ASSERT_EQ(list.size(), c.ids.size());
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string& id = list[i].instanceId;
      EXPECT_EQ(id.substr(id.rfind('\\') + 1), c.ids[i]);
      EXPECT_EQ(list[i].usbPort, c.records[i].portPath);
    }
    std::vector<DeviceInfo> infos;
    for (const auto& e : list) {
      DeviceInfo info;
      info.vendorId = 0x2E4C;
      info.productId = static_cast<uint32_t>(std::stoul(e.instanceId.substr(17, 4), nullptr, 16));
      std::snprintf(info.instanceId, sizeof info.instanceId, "%s", e.instanceId.c_str());
      infos.push_back(info);
    }
    for (size_t i = 0; i < infos.size(); ++i) {
      int sameModelBefore = 0;
      for (size_t j = 0; j < i; ++j) sameModelBefore += infos[j].productId == infos[i].productId;
      EXPECT_EQ(DeviceOrdinal(infos, infos[i].instanceId, 0x2E4C,
                              static_cast<int32_t>(infos[i].productId)),
                sameModelBefore);
    }
  }
  std::vector<DeviceInfo> none;
  EXPECT_EQ(DeviceOrdinal(none, "USB\\VID_2E4C&PID_0151\\1-2", 0x2E4C, 0x0151), -1);
}

// Build machines have no capture device (often no USB bus at all): whatever the machine has,
// the list is read and every camera entry has the identifier the enumeration parses.
TEST(UdevHotplugSource, ProductProperty) {
  struct Case {
    const char* value;
    bool ok;
    int32_t vid, pid;
  } cases[] = {
      {"2e4c/151/100", true, 0x2E4C, 0x0151},
      {"4b4/f3/0", true, 0x04B4, 0x00F3},
      {"2e4c/151", false, -1, -1},
      {"2e4c", false, -1, -1},
      {"", false, -1, -1},
      {"/151/100", false, -1, -1},
      {"12345/151/100", false, -1, -1},
      {"zz/151/100", false, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    int32_t vid = -1, pid = -1;
    EXPECT_EQ(tarvix::platform::parseUsbProductProperty(c.value, vid, pid), c.ok);
    EXPECT_EQ(vid, c.vid);
    EXPECT_EQ(pid, c.pid);
  }
  int32_t vid = -1, pid = -1;
  EXPECT_FALSE(tarvix::platform::parseUsbProductProperty(nullptr, vid, pid));
}

// Without udevd nothing ever arrives; reading must still return at once.
TEST(UdevHotplugSource, ReadsWithoutBlocking) {
  tarvix::platform::UdevHotplugSource source;
  std::vector<HotplugEvent> events;
  source.readEvents(events);
  source.readEvents(events);
  SUCCEED();
}

// --- the hot-plug monitor --------------------------------------------------------------------

class ScriptedSource : public HotplugSource {
 public:
  explicit ScriptedSource(std::vector<HotplugEvent> events) : events_(std::move(events)) {}
  int fd() const override { return 0; }
  void readEvents(std::vector<HotplugEvent>& out) override {
    out.insert(out.end(), events_.begin(), events_.end());
    events_.clear();
  }

 private:
  std::vector<HotplugEvent> events_;
};

HotplugEvent ev(Kind kind, const char* id) {
  HotplugEvent e;
  e.kind = kind;
  e.deviceId = id;
  return e;
}

TEST(HotplugMonitor, DeliversEveryEventToEverySubscriberInOrder) {
  HotplugMonitor monitor(std::make_unique<ScriptedSource>(
      std::vector{ev(Kind::Removal, "1-1"), ev(Kind::Arrival, "1-1"), ev(Kind::Arrival, "1-2")}));
  std::vector<std::string> seen;
  monitor.subscribe([&](const HotplugEvent& e) {
    seen.push_back(std::string("a ") + (e.kind == Kind::Arrival ? "+" : "-") + e.deviceId);
  });
  int second = 0;
  second = monitor.subscribe([&](const HotplugEvent& e) { seen.push_back("b " + e.deviceId); });
  EXPECT_NE(second, 0);
  EXPECT_EQ(monitor.dispatch(), 3);
  EXPECT_EQ(seen, (std::vector<std::string>{"a -1-1", "b 1-1", "a +1-1", "b 1-1", "a +1-2",
                                            "b 1-2"}));
  EXPECT_EQ(monitor.dispatch(), 0);
}

// A consumer lets go of its device on removal and may unsubscribe itself or another consumer
// while being called.
TEST(HotplugMonitor, UnsubscribeFromInsideADelivery) {
  HotplugMonitor monitor(std::make_unique<ScriptedSource>(
      std::vector{ev(Kind::Removal, "1-1"), ev(Kind::Arrival, "1-1")}));
  int calls[3] = {};
  int tokens[3] = {};
  tokens[0] = monitor.subscribe([&](const HotplugEvent&) {
    ++calls[0];
    monitor.unsubscribe(tokens[0]);
    monitor.unsubscribe(tokens[1]);
  });
  tokens[1] = monitor.subscribe([&](const HotplugEvent&) { ++calls[1]; });
  tokens[2] = monitor.subscribe([&](const HotplugEvent&) { ++calls[2]; });
  monitor.dispatch();
  EXPECT_EQ(calls[0], 1);
  EXPECT_EQ(calls[1], 0);
  EXPECT_EQ(calls[2], 2);
}

TEST(HotplugMonitor, WithoutSource) {
  HotplugMonitor monitor(nullptr);
  EXPECT_FALSE(monitor.available());
  EXPECT_EQ(monitor.dispatch(), 0);
}

// --- the emulator's device list and hot-plug -----------------------------------------------

class EmulatedDiscovery : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& e : emulators) e->uninstall();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }

  tarvix::emu::Emulator& start(bool inFolder = false) {
    if (inFolder) {
      char pattern[] = "/tmp/tarvix-discovery-XXXXXX";
      dir = mkdtemp(pattern);
      emulators.push_back(std::make_unique<tarvix::emu::Emulator>(dir + "/emu"));
    } else {
      emulators.push_back(std::make_unique<tarvix::emu::Emulator>());
    }
    emulators.back()->install();
    return *emulators.back();
  }

  static std::vector<DeviceListEntry> entries() {
    std::vector<DeviceListEntry> out;
    EXPECT_TRUE(tarvix::platform::deviceListSource().listDevices(out));
    return out;
  }

  static std::vector<std::string> discovered() {
    std::vector<DeviceInfo> found;
    EnumerateCaptureDevices(found);
    std::vector<std::string> ids;
    for (const auto& d : found) ids.emplace_back(d.instanceId);
    return ids;
  }

  // The events of the next few polls, until `until` of them have come (or a few seconds).
  static std::vector<std::string> events(HotplugMonitor& monitor, size_t until) {
    std::vector<std::string> seen;
    int token = monitor.subscribe([&](const HotplugEvent& e) {
      char ids[16];
      std::snprintf(ids, sizeof ids, " %04X:%04X", e.vendorId, e.productId);
      seen.push_back((e.kind == Kind::Arrival ? "+" : "-") + e.deviceId + ids);
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.size() < until && std::chrono::steady_clock::now() < deadline) {
      pollfd p{monitor.fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) monitor.dispatch();
    }
    monitor.unsubscribe(token);
    return seen;
  }

  std::vector<std::unique_ptr<tarvix::emu::Emulator>> emulators;
  std::string dir;
};

TEST_F(EmulatedDiscovery, ListsEveryDeviceOnTheBusAmongOtherDevices) {
  auto& emu = start();
  tarvix::emu::DeviceIdentity second;
  second.usbSerial = "SN000042";
  ASSERT_EQ(emu.addDevice(second), 2);
  tarvix::emu::DeviceIdentity other;
  other.vendorId = 0x1D6A;
  other.productId = 0x632A;
  ASSERT_EQ(emu.addDevice(other), 3);

  auto list = entries();
  ASSERT_EQ(list.size(), 5u);
  EXPECT_NE(list.front().className, "Camera");
  EXPECT_NE(list.back().className, "Camera");
  // The sound card carries a supported pair: only its class keeps it out.
  EXPECT_NE(list.back().instanceId.find("VID_1D6A&PID_0230"), std::string::npos);
  EXPECT_EQ(discovered(), (std::vector<std::string>{"USB\\VID_2E4C&PID_0151\\1-1",
                                                    "USB\\VID_2E4C&PID_0151\\SN000042",
                                                    "USB\\VID_1D6A&PID_632A\\1-3"}));

  emu.unplug(2);
  ASSERT_TRUE(emu.setBootLoader(3, true));
  EXPECT_EQ(discovered(), std::vector<std::string>{"USB\\VID_2E4C&PID_0151\\1-1"});
  list = entries();
  bool bootLoaderListed = false;
  for (const auto& e : list)
    if (e.instanceId == "USB\\VID_04B4&PID_632A\\1-3") {
      bootLoaderListed = true;
      EXPECT_NE(e.className, "Camera");
    }
  EXPECT_TRUE(bootLoaderListed);

  emu.uninstall();
  EXPECT_EQ(&tarvix::platform::deviceListSource(), &tarvix::platform::realDeviceListSource());
}

TEST_F(EmulatedDiscovery, HotplugReportsWhoLeftAndWhoCame) {
  auto& emu = start();
  HotplugMonitor monitor;
  ASSERT_TRUE(monitor.available());

  emu.unplug(1);
  EXPECT_EQ(events(monitor, 1), std::vector<std::string>{"-1-1 2E4C:0151"});
  emu.plug(1);
  EXPECT_EQ(events(monitor, 1), std::vector<std::string>{"+1-1 2E4C:0151"});
  tarvix::emu::DeviceIdentity other;
  other.productId = 0x0152;
  emu.addDevice(other);
  EXPECT_EQ(events(monitor, 1), std::vector<std::string>{"+1-2 2E4C:0152"});

  // A restart quicker than the poll is still a leaving and a coming back.
  emu.device(1)->setResetDelay(std::chrono::milliseconds(0));
  emu.device(1)->reset();
  EXPECT_EQ(events(monitor, 2), (std::vector<std::string>{"-1-1 2E4C:0151", "+1-1 2E4C:0151"}));

  // A new signal is not a device change.
  tarvix::emu::SignalState signal;
  signal.width = 1280;
  emu.setSignal(1, signal);
  emu.remove(2);
  EXPECT_EQ(events(monitor, 1), std::vector<std::string>{"-1-2 2E4C:0152"});
}

// Another process sharing the emulator's folder: here a second emulator on the same folder.
TEST_F(EmulatedDiscovery, SeesChangesMadeThroughTheFolder) {
  start(true);
  HotplugMonitor monitor;
  tarvix::emu::Emulator other(dir + "/emu");

  ASSERT_EQ(other.addDevice(), 2);
  EXPECT_EQ(events(monitor, 1), std::vector<std::string>{"+1-2 2E4C:0151"});
  EXPECT_EQ(discovered().size(), 2u);
  other.unplug(1);
  EXPECT_EQ(events(monitor, 1), std::vector<std::string>{"-1-1 2E4C:0151"});
  EXPECT_EQ(discovered(), std::vector<std::string>{"USB\\VID_2E4C&PID_0151\\1-2"});
}

// --- the udev rules -----------------------------------------------------------------------

// The rules grant the logged-in user the nodes of the supported vendors and of nothing else:
// every vendor discovery accepts, on both node kinds, and never a rule without a vendor.
TEST(UdevRules, GrantExactlyTheSupportedVendors) {
  std::ifstream file(std::string(TARVIX_SOURCE_DIR) + "/packaging/70-tarvix.rules");
  ASSERT_TRUE(file.good());
  std::set<int32_t> accepted;
  for (int32_t vid = 1; vid <= 0xFFFF; ++vid)
    if (IsAcceptedDevice(vid, 0x0151)) accepted.insert(vid);
  ASSERT_EQ(accepted.size(), 7u);

  const std::regex vendor(R"re(ATTRS?\{idVendor\}=="([0-9a-f]{4})")re");
  std::map<std::string, std::set<int32_t>> granted;  // section -> vendors
  std::string section;
  std::string line;
  while (std::getline(file, line)) {
    SCOPED_TRACE(line);
    if (line.empty() || line[0] == '#') continue;
    EXPECT_EQ(line.find("MODE"), std::string::npos);
    EXPECT_EQ(line.find("0666"), std::string::npos);
    if (line.rfind("LABEL=", 0) == 0) section = line;
    if (line.find("uaccess") == std::string::npos) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, vendor)) << "a grant without a vendor";
    granted[section].insert(std::stoi(m[1].str(), nullptr, 16));
  }
  EXPECT_EQ(granted.size(), 2u);  // the hidraw nodes and the USB device nodes
  for (const auto& [label, vendors] : granted) EXPECT_EQ(vendors, accepted) << label;
}

// The metainfo's modalias provides, by which software centres offer Tarvix when a card is
// plugged in, name exactly the devices discovery accepts: no supported model left out, no
// other device of a supported vendor claimed.
TEST(Metainfo, ProvidesExactlyTheSupportedDevices) {
  std::ifstream file(std::string(TARVIX_SOURCE_DIR) + "/packaging/org.tarvix.Tarvix.metainfo.xml.in");
  ASSERT_TRUE(file.good());
  const std::regex modalias(R"re(<modalias>(usb:v([0-9A-F]{4})p[0-9A-F?]{4}d\*)</modalias>)re");
  std::map<int32_t, std::vector<std::string>> patterns;  // vendor -> its patterns
  std::string line;
  while (std::getline(file, line)) {
    if (line.find("<modalias>") == std::string::npos) continue;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, modalias)) << "not of the form usb:vVVVVpPPPPd*: " << line;
    patterns[std::stoi(m[2].str(), nullptr, 16)].push_back(m[1].str());
  }

  std::set<int32_t> accepted;
  for (int32_t vid = 1; vid <= 0xFFFF; ++vid)
    if (IsAcceptedDevice(vid, 0x0151)) accepted.insert(vid);
  std::set<int32_t> provided;
  for (const auto& [vid, list] : patterns) provided.insert(vid);
  EXPECT_EQ(provided, accepted);

  for (const auto& [vid, list] : patterns) {
    std::vector<std::string> wrong;
    for (int32_t pid = 0; pid <= 0xFFFF; ++pid) {
      // The kernel's modalias of the card's interfaces, as udev hands it to the software centre.
      char alias[64];
      std::snprintf(alias, sizeof alias, "usb:v%04Xp%04Xd0100dcEFdsc02dp01ic0Eisc01ip00in00",
                    static_cast<unsigned>(vid), static_cast<unsigned>(pid));
      const bool offered = std::any_of(list.begin(), list.end(), [&](const std::string& p) {
        return fnmatch(p.c_str(), alias, 0) == 0;
      });
      if (offered != IsAcceptedDevice(vid, pid)) wrong.push_back(alias);
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong, the first " << wrong.front();
  }
}

}  // namespace
