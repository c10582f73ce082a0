// The real platform layer — udev discovery, hidapi over hidraw, pairing by USB parent — under
// umockdev testbeds that lay cards out as the kernel does, with the unmodified tarvixctl.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "control/DeviceEnumeration.h"
#include "emulator/EmulatedDevice.h"
#include "platform/media/SystemDeviceSource.h"
#include "platform/usb/DeviceList.h"
#include "platform/usb/UsbBackend.h"
#include "support/CliRunner.h"
#include "support/umockdev/Testbed.h"

namespace {

using tarvix::test::CardLayout;
using tarvix::test::CliProcess;
using tarvix::test::CliResult;
using tarvix::test::runTarvixctl;
using tarvix::test::runTarvixctlAfter;
using tarvix::test::Testbed;

class RealLayer : public tarvix::test::CliFolderTest {
 protected:
  void SetUp() override {
    std::string why;
    if (!Testbed::available(why)) GTEST_SKIP() << "umockdev cannot run here: " << why;
    CliFolderTest::SetUp();
  }
  void TearDown() override {
    if (!IsSkipped()) CliFolderTest::TearDown();
  }
};

// A card at `port` with its own node numbers.
CardLayout card(const std::string& port, std::optional<std::string> serial, int node,
                const std::string& product = "QX4100 USB") {
  CardLayout c;
  c.port = port;
  c.serial = std::move(serial);
  c.video = node;
  c.soundCard = node + 1;
  c.hidraw = node;
  c.product = product;
  return c;
}

CardLayout withoutHid(CardLayout c) {
  c.hidraw = -1;
  return c;
}

CardLayout twoCollections(CardLayout c) {
  c.twoCollections = true;
  return c;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string line(int n, const std::string& name, const std::string& id) {
  return std::to_string(n) + "  2E4C:0151  " + name + "  USB\\VID_2E4C&PID_0151\\" + id + "\n";
}

// What `list` says about layouts met in the field: each card once, under an identifier no other
// card has, with its own name.
TEST_F(RealLayer, ListNamesEachCardOnceAndByItsOwnInterface) {
  const struct Case {
    const char* what;
    std::vector<CardLayout> cards;
    std::string others;
    int exitCode;
    std::string out;
  } cases[] = {
      {"one card", {card("1-2", "A1B2C3", 0)}, {}, 0, line(1, "QX4100 USB", "A1B2C3")},
      {"one serial on two ports",
       {card("1-2", "SAME", 0, "Card A"), card("1-3", "SAME", 1, "Card B")}, {}, 0,
       line(1, "Card A", "1-2") + line(2, "Card B", "1-3")},
      {"no serial attribute", {card("1-2", std::nullopt, 0)}, {}, 0, line(1, "QX4100 USB", "1-2")},
      {"an empty serial", {card("1-2", "", 0)}, {}, 0, line(1, "QX4100 USB", "1-2")},
      {"behind a hub", {card("1-3.4", std::nullopt, 0)}, {}, 0, line(1, "QX4100 USB", "1-3.4")},
      {"a serial that spells another card's port",
       {card("1-2", "1-3", 0, "Card A"), card("1-3", std::nullopt, 1, "Card B")}, {}, 0,
       line(1, "Card A", "1-2") + line(2, "Card B", "1-3")},
      {"a serial with a backslash and a quote", {card("1-2", "AB\\\\C\"D", 0)}, {}, 0,
       line(1, "QX4100 USB", "AB_C\"D")},
      {"a foreign camera alone", {}, tarvix::test::foreignCameraText("1-5", 3), 3, ""},
      {"a foreign camera beside a card", {card("1-2", "A1B2C3", 0)},
       tarvix::test::foreignCameraText("1-5", 3), 0, line(1, "QX4100 USB", "A1B2C3")},
      {"a card without HID interface before another",
       {withoutHid(card("1-2", "S1", 0, "Card A")), card("1-3", "S2", 1, "Card B")}, {}, 0,
       line(1, "(no HID interface)", "S1") + line(2, "Card B", "S2")},
      {"two top-level collections",
       {twoCollections(card("1-2", "S1", 0, "Card A")), card("1-3", "S2", 1, "Card B")}, {}, 0,
       line(1, "Card A", "S1") + line(2, "Card B", "S2")},
      {"nodes numbered against port order",
       {card("1-2", "S1", 1, "Card A"), card("1-3", "S2", 0, "Card B")}, {}, 0,
       line(1, "Card A", "S1") + line(2, "Card B", "S2")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Testbed bed;
    for (const CardLayout& l : c.cards) bed.addCard(l);
    if (!c.others.empty()) bed.add((c.cards.empty() ? tarvix::test::rootHubText() : "") + c.others);
    const CliResult list = runTarvixctl({"list"});
    EXPECT_EQ(list.exitCode, c.exitCode) << list.err;
    EXPECT_EQ(list.out, c.out) << list.err;
  }
}

// The udev device list itself: one entry per USB device, identified as the system's code
// expects, cameras marked by their Video-class interface, capture cards told apart from a
// webcam; discovery keeps the cards and only them.
TEST_F(RealLayer, TheUdevDeviceListDescribesEachUsbDevice) {
  Testbed bed;
  bed.addCard(card("1-2", "A1B2C3", 0));
  bed.addCard(card("1-3.4", std::nullopt, 1));
  bed.add(tarvix::test::foreignCameraText("1-5", 3));
  std::vector<tarvix::platform::DeviceListEntry> entries;
  ASSERT_TRUE(tarvix::platform::realDeviceListSource().listDevices(entries));
  std::map<std::string, std::string> cameras;  // instance id -> port
  for (const auto& e : entries) {
    SCOPED_TRACE(e.instanceId);
    ASSERT_TRUE(e.instanceIdReadable && e.classReadable);
    EXPECT_EQ(e.instanceId.rfind("USB\\VID_", 0), 0u);
    EXPECT_EQ(e.instanceId.find("&PID_"), 12u);
    EXPECT_EQ(e.className == "Camera", e.classDescription == "Cameras");
    if (e.className == "Camera") cameras[e.instanceId] = e.usbPort;
  }
  EXPECT_EQ(cameras.size(), 3u) << "two cards and the webcam";
  EXPECT_EQ(cameras["USB\\VID_2E4C&PID_0151\\A1B2C3"], "1-2");
  EXPECT_EQ(cameras["USB\\VID_2E4C&PID_0151\\1-3.4"], "1-3.4");
  std::vector<DeviceInfo> found;
  ASSERT_EQ(EnumerateCaptureDevices(found), 2u);
  EXPECT_EQ(std::string(found[0].instanceId), "USB\\VID_2E4C&PID_0151\\A1B2C3");
  EXPECT_EQ(std::string(found[1].instanceId), "USB\\VID_2E4C&PID_0151\\1-3.4");
}

// libusb over the mocked bus, as the firmware start's fall-back uses it: the controllers in
// their boot loader that no kernel driver has claimed, in bus and address order; a claimed one
// and every other device are left out.
TEST_F(RealLayer, UnclaimedBootLoadersAreListedInAddressOrder) {
  Testbed bed;
  bed.addCard(card("1-2", "A1B2C3", 0));
  ASSERT_TRUE(bed.add(tarvix::test::bootLoaderText("1-6")));
  ASSERT_TRUE(bed.add(tarvix::test::bootLoaderText("1-4")));
  ASSERT_TRUE(bed.add(tarvix::test::bootLoaderText("1-5", "cyusb")));
  const auto devices = tarvix::platform::realUsbBackend().listUnclaimed(0x04B4);
  ASSERT_EQ(devices.size(), 2u);
  std::vector<std::string> ports;
  for (const auto& d : devices) {
    EXPECT_EQ(d.vendorId, 0x04B4);
    EXPECT_EQ(d.productId, 0x00F3);
    EXPECT_EQ(d.bus, 1);
    EXPECT_EQ(std::to_string(d.address), readText(bed.root() + "/sys/bus/usb/devices/" + d.portPath + "/devnum"));
    ports.push_back(d.portPath);
  }
  EXPECT_LT(devices[0].address, devices[1].address);
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(ports, (std::vector<std::string>{"1-4", "1-6"}));
}

// status and a setting reach the card asked for, over its own hidraw node, whatever the node
// numbers; and nothing but the HID node is opened.
TEST_F(RealLayer, CommandsTalkToTheirOwnCardOverHidrawAndOnlyThere) {
  Testbed bed;
  const auto a = bed.addCard(card("1-2", "S1", 1, "Card A"));
  const auto b = bed.addCard(card("1-3", "S2", 0, "Card B"));
  const auto videoOpens = bed.videoOpens(card("1-3", "S2", 0));
  const auto otherVideoOpens = bed.videoOpens(card("1-2", "S1", 1));

  const CliResult status = runTarvixctl({"--device", "2", "status"});
  EXPECT_EQ(status.exitCode, 0) << status.err;
  EXPECT_NE(status.out.find("Device Name: Card B\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Firmware Version: 2024.12.31\n"), std::string::npos) << status.out;
  EXPECT_TRUE(a->traffic().reports.empty());
  EXPECT_FALSE(b->traffic().reports.empty());

  const CliResult set = runTarvixctl({"--device", "2", "set", "audio-input", "mic"});
  EXPECT_EQ(set.exitCode, 0) << set.err;
  EXPECT_EQ(b->controller().audioInput, 2);
  EXPECT_EQ(a->controller().audioInput, 0);
  // Another program may be capturing from the card: a command that only reads or sets must
  // leave its video (and sound) alone.
  EXPECT_EQ(*videoOpens, 0);
  EXPECT_EQ(*otherVideoOpens, 0);
}

// The capture framework's own discovery of video devices, over the cards' video nodes: each is
// tied to its card by the USB device above it, whatever the node numbers, and a webcam that is
// not ours is tied to none of them.
TEST_F(RealLayer, TheFrameworksVideoDevicesArePairedWithTheirCards) {
  Testbed bed;
  bed.addCard(card("1-2", "S1", 1, "Card A"));
  bed.addCard(card("1-3", "S2", 0, "Card B"));
  std::map<std::string, std::string> portOf;
  for (const auto& e : tarvix::media::systemDeviceSource()->list(tarvix::media::DeviceCategory::VideoInputDevice))
    portOf[tarvix::toUtf8(e.friendlyName)] = e.usbPort;
  EXPECT_EQ(portOf, (std::map<std::string, std::string>{{"Card A", "1-2"}, {"Card B", "1-3"}}));
}

// Why a card cannot be opened, in words that lead somewhere.
TEST_F(RealLayer, AnOpenThatFailsSaysWhy) {
  const struct Case {
    const char* what;
    CardLayout card;
    const char* said;
  } cases[] = {
      {"no HID interface", withoutHid(card("1-2", "S1", 0)), "it has no HID interface"},
      {"a node nothing answers on", [] {
         CardLayout c = card("1-2", "S1", 0);
         c.answers = false;
         return c;
       }(),
       "/dev/hidraw0: not a HID device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Testbed bed;
    bed.addCard(c.card);
    const CliResult status = runTarvixctl({"status"});
    EXPECT_EQ(status.exitCode, 1) << status.err;
    EXPECT_NE(status.err.find(c.said), std::string::npos) << status.err;
  }
}

// A transfer the card refuses says why, in the words hidraw gives through hidapi.
TEST_F(RealLayer, ARefusedTransferSaysWhy) {
  Testbed bed;
  const auto model = bed.addCard(card("1-2", "S1", 0));
  tarvix::emu::DeviceFaults refuse;
  refuse.refusedReports = {0x0B};  // I2C writes
  model->setFaults(refuse);
  const CliResult set = runTarvixctl({"--verbose", "set", "audio-input", "mic"});
  EXPECT_NE(set.exitCode, 0);
  EXPECT_NE(set.err.find("HID transfer failed: Input/output error"), std::string::npos) << set.err;
}

// watch follows the card through an unplug and a replug sent as uevents, and a mouse that
// leaves does not make it close and reopen the card.
TEST_F(RealLayer, WatchFollowsTheCardAndIgnoresAMouse) {
  Testbed bed;
  const auto model = bed.addCard(card("1-2", "S1", 0));
  bed.add(tarvix::test::mouseText("1-5", 5));
  CliProcess watch({"watch"});
  ASSERT_TRUE(watch.waitFor("Signal Status: Signal Lock")) << watch.output();

  bed.unplug("1-5");
  ASSERT_TRUE(watch.waitFor("USB device 1-5 (046D:C077) left")) << watch.output();
  tarvix::emu::SignalState signal = model->signal();
  signal.width = 1280;
  signal.height = 720;
  model->setSignal(signal);
  ASSERT_TRUE(watch.waitFor("Resolution: 1280 x 720 p")) << watch.output();
  EXPECT_EQ(watch.output().find("is back"), std::string::npos) << watch.output();

  bed.unplug("1-2");
  ASSERT_TRUE(watch.waitFor("USB device 1-2 (2E4C:0151) left")) << watch.output();
  ASSERT_TRUE(watch.waitFor("waiting: no device")) << watch.output();
  bed.addCard(card("1-2", "S1", 1));  // back, with the node numbers the kernel gives it now
  ASSERT_TRUE(watch.waitFor("device 1 is back: QX4100 USB")) << watch.output();
  ASSERT_TRUE(watch.waitFor("Resolution: 1920 x 1080 p", 10, 2)) << watch.output();
  const CliResult end = watch.finish(true);
  EXPECT_EQ(end.exitCode, 0) << end.err;
}

// A transfer-mode change restarts the card: it leaves the bus, comes back with new nodes, and
// the command finds it again at its port and reports the mode it then has.
TEST_F(RealLayer, ATransferModeChangeFindsTheCardAgainAfterItsReset) {
  Testbed bed;
  const CardLayout layout = card("1-2", "S1", 0);
  const auto model = bed.addCard(layout);
  model->setResetDelay(std::chrono::milliseconds(100));
  bed.followBus(layout, model);
  const CliResult set = runTarvixctl({"set", "transfer-mode", "bulk"});
  EXPECT_EQ(set.exitCode, 0) << set.err;
  EXPECT_NE(set.out.find("Transfer Mode: Bulk"), std::string::npos) << set.out << set.err;
}

// The hid driver may bind after the USB device was announced: the card is not usable until
// its hidraw node is there, and then it is, without a replug.
TEST_F(RealLayer, AHidrawNodeThatComesLateIsTakenWhenItComes) {
  Testbed bed;
  const CardLayout layout = card("1-2", "S1", 0);
  const auto model = bed.addCard(withoutHid(layout));
  CliProcess watch({"watch"});
  ASSERT_TRUE(watch.waitFor("has no HID interface")) << watch.output();
  bed.addHidInterface(layout, model);
  ASSERT_TRUE(watch.waitFor("Signal Status: Signal Lock")) << watch.output();
  watch.finish(true);
}

// A user whom the udev rules do not give the card sees it listed, and is told why it cannot be
// used and how to give it to them.
TEST_F(RealLayer, AUserWithoutAccessIsToldHowToGetIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "running a command as another user needs root";
  Testbed bed;
  bed.addCard(card("1-2", "S1", 0));
  // The testbed itself is readable by all, as /sys is; the node is not, as without the rules.
  ASSERT_EQ(::chmod(bed.root().c_str(), 0755), 0);
  ASSERT_EQ(::chmod((bed.root() + "/ioctl/dev/hidraw0").c_str(), 0666), 0);
  const std::string asNobody = "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" \"$@\"";
  const CliResult list = runTarvixctlAfter(asNobody, {"list"});
  EXPECT_EQ(list.out, line(1, "QX4100 USB", "S1")) << list.err;
  const CliResult status = runTarvixctlAfter(asNobody, {"status"});
  EXPECT_EQ(status.exitCode, 1);
  EXPECT_NE(status.err.find("cannot open /dev/hidraw0: Permission denied"), std::string::npos) << status.err;
  EXPECT_NE(status.err.find("Install the udev rules"), std::string::npos) << status.err;
}

// A run on the card recorded, and played back without it: the same answers, serial numbers
// masked unless asked to keep them.
TEST_F(RealLayer, ARecordedRunPlaysBackWithoutTheCard) {
  const std::string file = (work / "status.rec").string();
  const std::string kept = (work / "kept.rec").string();
  CliResult recorded, keptRun;
  {
    Testbed bed;
    bed.addCard(card("1-2", "SERIAL42", 0, "Card A"));
    recorded = runTarvixctl({"--record", file, "status"});
    keptRun = runTarvixctl({"--record", kept, "--keep-serial", "list"});
  }
  ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
  EXPECT_NE(recorded.err.find("tarvixctl: recorded "), std::string::npos) << recorded.err;
  const std::string text = readText(file);
  EXPECT_EQ(text.rfind("# tarvix recording 1\n# command: status\n[description]\n", 0), 0u) << text;
  EXPECT_NE(text.find("P: /devices/pci0000:00/0000:00:14.0/usb1/1-2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[exchanges]\n"), std::string::npos);
  EXPECT_EQ(text.find("SERIAL42"), std::string::npos) << "the serial number was not masked";
  EXPECT_NE(readText(kept).find("SERIAL42"), std::string::npos);

  // No testbed now: the recording is all there is.
  const CliResult replayed = runTarvixctl({"--replay", file, "status"});
  EXPECT_EQ(replayed.exitCode, 0) << replayed.err;
  EXPECT_EQ(replayed.out, recorded.out);
  const CliResult listed = runTarvixctl({"--replay", kept, "list"});
  EXPECT_EQ(listed.out, line(1, "Card A", "SERIAL42"));
  const CliResult notOne = runTarvixctl({"--replay", "/proc/self/status", "list"});
  EXPECT_EQ(notOne.exitCode, 2);
  EXPECT_NE(notOne.err.find("not a tarvix recording"), std::string::npos) << notOne.err;
}

}  // namespace
