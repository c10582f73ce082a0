/*
 * Builds the text of device records for a made-up USB tree: a root hub, hubs, a foreign camera, a
 * mouse, a boot loader, and the capture card with its video, sound and HID interfaces. Each record
 * is a block of P: path, N: node, E: property, A: attribute, H: hex attribute and L: link lines,
 * ending in a blank line, in the form umockdev reads; the builders join these blocks. All paths
 * derive from the port name through usbSyspath, so each child record sits under its parent's path.
 * The card's HID report descriptor is assembled from kReports, whose ids and sizes come from
 * link/HidReports.h.
 */
#include "support/umockdev/MockedCards.h"

#include <cstdio>

#include "common/text.h"
#include "link/HidReports.h"

namespace tarvix::test {
namespace {

constexpr char kRootHub[] = "/devices/pci0000:00/0000:00:14.0/usb1";

std::string hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", v);
  return text;
}

// A device number of its own for each port, as the kernel gives one per enumeration.
int devnum(const std::string& port) {
  // For example, "1-3" gives n = 1, then 80, then 2525, then 78326. 78326 % 120 is 86, so its
  // device number is 88.
  int n = 1;
  for (char c : port) n = n * 31 + static_cast<unsigned char>(c);
  return 2 + n % 120;
}

// An absent serial leaves out the serial attribute, and an empty manufacturer or product leaves
// out that line. The final extra newline closes the record.
std::string usbDevice(const std::string& syspath, const std::string& port, uint16_t vid, uint16_t pid,
                      const std::optional<std::string>& serial, const std::string& deviceClass,
                      const std::string& manufacturer, const std::string& product) {
  const int dev = devnum(port);
  char node[32];
  std::snprintf(node, sizeof node, "bus/usb/001/%03d", dev);
  std::string t = "P: " + syspath + "\n";
  t += std::string("N: ") + node + "\n";
  t += std::string("E: DEVNAME=/dev/") + node + "\n";
  t += "E: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nE: MAJOR=189\n";
  t += "E: MINOR=" + std::to_string(dev) + "\nA: dev=189:" + std::to_string(dev) + "\n";
  t += "E: PRODUCT=" + hex4(vid) + "/" + hex4(pid) + "/100\n";
  t += "A: idVendor=" + hex4(vid) + "\nA: idProduct=" + hex4(pid) + "\n";
  if (serial) t += "A: serial=" + *serial + "\n";
  t += "A: bDeviceClass=" + deviceClass + "\nA: busnum=1\n";
  t += "A: devnum=" + std::to_string(dev) + "\n";
  if (!manufacturer.empty()) t += "A: manufacturer=" + manufacturer + "\n";
  if (!product.empty()) t += "A: product=" + product + "\n";
  return t + "\n";
}

// The interface's path is its device's path plus "port:1.number", and its number is printed with
// two digits. For example, interface 4 of port "1-3" becomes ".../1-3/1-3:1.4" with
// bInterfaceNumber=04.
std::string usbInterface(const std::string& port, int number, const char* cls) {
  char text[256];
  std::snprintf(text, sizeof text,
                "P: %s/%s:1.%d\nE: DEVTYPE=usb_interface\nE: SUBSYSTEM=usb\n"
                "A: bInterfaceClass=%s\nA: bInterfaceNumber=%02d\n\n",
                usbSyspath(port).c_str(), port.c_str(), number, cls, number);
  return text;
}

std::string interfacePath(const std::string& port, int number) {
  return usbSyspath(port) + "/" + port + ":1." + std::to_string(number);
}

// The node hangs under the interface path given as parent. Both its minor number and its /dev name
// follow `video`.
std::string videoNode(const std::string& parent, int video, const std::string& name) {
  const std::string n = std::to_string(video);
  return "P: " + parent + "/video4linux/video" + n + "\nN: video" + n + "\nE: DEVNAME=/dev/video" +
         n + "\nE: SUBSYSTEM=video4linux\nE: MAJOR=81\nE: MINOR=" + n + "\nA: dev=81:" + n + "\nA: name=" + name +
         "\nA: index=0\n\n";
}

// The instance part after the dot is hidraw + 1 in four hex digits. For example, hidraw 2 gives
// ".0003".
std::string hidName(const CardLayout& card) {
  char text[32];
  std::snprintf(text, sizeof text, "0003:%04X:%04X.%04X", card.vendorId, card.productId,
                card.hidraw + 1);
  return text;
}

// Report items: id, direction (0x81 input, 0x91 output, 0xB1 feature) and payload bytes.
struct ReportItem {
  uint8_t id;
  uint8_t main;
  uint8_t bytes;
};
// The order here is the order of the reports in the descriptor.
constexpr ReportItem kReports[] = {
    {link::kFlashModeReportId, 0xB1, link::kShortReportBytes - 1},
    {link::kPageReportId, 0x91, 255},  // two items below make the whole page record
    {link::kEraseReportId, 0x91, link::kShortReportBytes - 1},
    {link::kEraseStatusReportId, 0x81, link::kShortReportBytes - 1},
    {link::kI2cReadReportId, 0x91, link::kI2cReadReportBytes - 1},
    {link::kI2cReplyReportId, 0x81, link::kI2cReportBytes - 1},
    {link::kI2cWriteReportId, 0x91, link::kI2cReportBytes - 1},
    {link::kResetReportId, 0x91, link::kShortReportBytes - 1},
};

// Each entry of kReports becomes one report declaration carrying its id, byte count and direction.
// When pageExtra is set, the page report gets a second item of kPageReportBytes - 1 - 255 bytes,
// so its two counts together make kPageReportBytes - 1.
void collection(std::vector<uint8_t>& d, uint8_t usage, bool pageExtra) {
  d.insert(d.end(), {0x06, 0x00, 0xFF, 0x09, usage, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                     0x75, 0x08});
  for (const ReportItem& r : kReports) {
    d.insert(d.end(), {0x85, r.id, 0x09, r.id, 0x95, r.bytes, r.main, 0x02});
    if (pageExtra && r.id == link::kPageReportId)
      d.insert(d.end(), {0x09, r.id, 0x95,
                         static_cast<uint8_t>(link::kPageReportBytes - 1 - 255), 0x91, 0x02});
  }
  d.push_back(0xC0);
}

}  // namespace

// For example, "1-3.1" yields kRootHub + "/1-3/1-3.1". A port without dots sits right below the
// root hub.
std::string usbSyspath(const std::string& port) {
  std::string path = kRootHub;
  // 1-3.1 lies below 1-3.
  for (size_t dot = port.find('.'); dot != std::string::npos; dot = port.find('.', dot + 1))
    path += "/" + port.substr(0, dot);
  return path + "/" + port;
}

// The HID interface is always number 4. This path matches the one hidInterfaceText writes for the
// hidraw record.
std::string hidrawSyspath(const CardLayout& card) {
  return interfacePath(card.port, 4) + "/" + hidName(card) + "/hidraw/hidraw" +
         std::to_string(card.hidraw);
}

std::vector<uint8_t> cardReportDescriptor(bool twoCollections) {
  std::vector<uint8_t> d;
  collection(d, 0x01, true);
  // A second application collection, as some firmware declares for its keys: hidapi lists one
  // entry per top-level collection.
  if (twoCollections) d.insert(d.end(), {0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x20, 0x09,
                                         0xE9, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08,
                                         0x81, 0x02, 0xC0});
  return d;
}

std::string rootHubSyspath() { return kRootHub; }

// The root hub is built with "usb1" as its port, so its device number also comes from devnum.
std::string rootHubText() {
  return usbDevice(kRootHub, "usb1", 0x1d6b, 0x0002, std::nullopt, "09", "Linux", "xHCI Host Controller");
}

// The hub record is followed by its single interface record.
std::string hubText(const std::string& port) {
  return usbDevice(usbSyspath(port), port, 0x05e3, 0x0610, std::nullopt, "09", "", "USB2.0 Hub") +
         usbInterface(port, 0, "09");
}

// This camera has a serial number, and a video node under interface 0 only.
std::string foreignCameraText(const std::string& port, int video) {
  return usbDevice(usbSyspath(port), port, 0x046d, 0x0825, std::string("4F1C2D"), "ef", "", "Webcam C270") +
         usbInterface(port, 0, "0e") + videoNode(interfacePath(port, 0), video, "Webcam C270") +
         usbInterface(port, 1, "0e");
}

std::string mouseText(const std::string& port, int hidraw) {
  const std::string n = std::to_string(hidraw);
  // The HID instance is 10 + hidraw, written after ".00". For example, hidraw 2 gives ".0012", and
  // the L: device link repeats that name.
  const std::string hid = interfacePath(port, 0) + "/0003:046D:C077.00" + std::to_string(10 + hidraw);
  return usbDevice(usbSyspath(port), port, 0x046d, 0xc077, std::nullopt, "00", "Logitech", "USB Optical Mouse") +
         usbInterface(port, 0, "03") + "P: " + hid +
         "\nE: HID_ID=0003:0000046D:0000C077\nE: HID_NAME=Logitech USB Optical Mouse\nE: SUBSYSTEM=hid\n"
         "H: report_descriptor=05010902A1010901A100050919012903150025019503750181029505750181030501"
         "093009310938150081257F750895038106C0C0\n\n"
         "P: " + hid + "/hidraw/hidraw" + n + "\nN: hidraw" + n + "\nE: DEVNAME=/dev/hidraw" + n +
         "\nE: SUBSYSTEM=hidraw\nE: MAJOR=245\nE: MINOR=" + n + "\nA: dev=245:" + n +
         "\nL: device=../../../0003:046D:C077.00" + std::to_string(10 + hidraw) + "\n\n";
}

std::string bootLoaderText(const std::string& port, const std::string& claimedBy) {
  std::string t = usbDevice(usbSyspath(port), port, 0x04b4, 0x00f3, std::nullopt, "00", "", "");
  // The record's closing blank line is removed here, so the lines below join the same device
  // record.
  t.pop_back();  // the record goes on: what libusb reads of the device
  // Device descriptor (USB 2.0, 64-byte control packets, one configuration), then the
  // configuration with its one vendor interface and no endpoints beyond the control pipe.
  t += "A: bConfigurationValue=1\nA: speed=480\n"
       "H: descriptors=12010002000000" "40B404F300000101020001"
       "0902120001010080320904000000FF000000\n\n";
  t += usbInterface(port, 0, "ff");
  // When `claimedBy` is set, the interface record's closing blank line is dropped and a driver
  // link is added inside that record.
  if (!claimedBy.empty()) {
    t.pop_back();
    t += "L: driver=../../../../../../bus/usb/drivers/" + claimedBy + "\n\n";
  }
  return t;
}

std::string hidInterfaceText(const CardLayout& card) {
  std::string t;
  t += usbInterface(card.port, 4, "03");
  const std::string hid = interfacePath(card.port, 4) + "/" + hidName(card);
  char ids[64];
  std::snprintf(ids, sizeof ids, "0003:%08X:%08X", card.vendorId, card.productId);
  // HID_PHYS takes the port without its first two characters. For example, "1-3" gives "-3/input4"
  // after the controller part, and a card without a serial gets an empty HID_UNIQ.
  t += "P: " + hid + "\nE: DRIVER=hid-generic\nE: HID_ID=" + ids + "\nE: HID_NAME=" +
       card.manufacturer + " " + card.product + "\nE: HID_PHYS=usb-0000:00:14.0-" + card.port.substr(2) +
       "/input4\nE: HID_UNIQ=" + card.serial.value_or("") + "\nE: SUBSYSTEM=hid\nH: report_descriptor=";
  // Each descriptor byte is written by hexText with two digits, so the H: line holds the whole
  // descriptor as one hex string.
  for (uint8_t b : cardReportDescriptor(card.twoCollections)) t += hexText(b, 2);
  t += "\n\n";
  const std::string n = std::to_string(card.hidraw);
  t += "P: " + hidrawSyspath(card) + "\nN: hidraw" + n + "\nE: DEVNAME=/dev/hidraw" + n +
       "\nE: SUBSYSTEM=hidraw\nE: MAJOR=245\nE: MINOR=" + n + "\nA: dev=245:" + n + "\nL: device=../../../" + hidName(card) +
       "\n\n";
  return t;
}

// A negative video, soundCard or hidraw leaves out that part of the card. The two video
// interfaces, 0 and 1, are always written.
std::string cardText(const CardLayout& card) {
  std::string t = usbDevice(usbSyspath(card.port), card.port, card.vendorId, card.productId, card.serial, "ef",
                            card.manufacturer, card.product);
  t += usbInterface(card.port, 0, "0e");
  if (card.video >= 0) t += videoNode(interfacePath(card.port, 0), card.video, card.product);
  t += usbInterface(card.port, 1, "0e");
  if (card.soundCard >= 0) {
    t += usbInterface(card.port, 2, "01");
    const std::string n = std::to_string(card.soundCard);
    const std::string cardPath = interfacePath(card.port, 2) + "/sound/card" + n;
    t += "P: " + cardPath + "\nE: SUBSYSTEM=sound\nA: id=USB\nA: number=" + n + "\n\n";
    // The minor number grows by 32 per sound card. For example, card 1 gives 116:48.
    t += "P: " + cardPath + "/pcmC" + n + "D0c\nN: snd/pcmC" + n + "D0c\nE: DEVNAME=/dev/snd/pcmC" +
         n + "D0c\nE: SUBSYSTEM=sound\nE: MAJOR=116\nE: MINOR=" + std::to_string(16 + 32 * card.soundCard) +
         "\nA: dev=116:" + std::to_string(16 + 32 * card.soundCard) + "\n\n";
  }
  // The HID interface comes last, under interface 4 of the same port.
  if (card.hidraw >= 0) t += hidInterfaceText(card);
  return t;
}

}  // namespace tarvix::test
