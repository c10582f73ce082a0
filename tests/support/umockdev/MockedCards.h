#pragma once
// Capture cards, hubs and other USB devices as the kernel presents them in sysfs and /dev,
// written in umockdev's device description format: the USB device, its video interface with
// a video4linux node, its audio interface with a sound card and capture PCM node, and its HID
// interface with the hid device (report descriptor included) and the hidraw node.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvix::test {

struct CardLayout {
  std::string port = "1-2";                       // as sysfs names it: 1-2, 1-3.1 behind a hub
  std::optional<std::string> serial = "A1B2C3";  // nullopt: no serial attribute at all
  uint16_t vendorId = 0x2E4C;
  uint16_t productId = 0x0151;
  std::string product = "QX4100 USB";
  std::string manufacturer = "Tarvix";
  // Node numbers: /dev/videoN, sound card N, /dev/hidrawN; -1 leaves that interface out.
  int video = 0;
  int soundCard = 1;
  int hidraw = 0;
  bool twoCollections = false;  // the HID report descriptor declares two top-level collections
  bool answers = true;          // a device model answers on the hidraw node (else: nothing does)
};

// The sysfs path of the USB device at `port`: /devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3.1.
std::string usbSyspath(const std::string& port);
// The sysfs path of a card's hidraw node.
std::string hidrawSyspath(const CardLayout& card);
// The card's USB device and everything below it; its hubs are not included.
std::string cardText(const CardLayout& card);
// Only the card's HID interface, its hid device and hidraw node (cardText includes them).
std::string hidInterfaceText(const CardLayout& card);
// The root hub of bus 1, which every description needs once.
std::string rootHubSyspath();
std::string rootHubText();
// A hub at `port`.
std::string hubText(const std::string& port);
// A webcam that is not one of ours: a video interface and nothing we could talk to.
std::string foreignCameraText(const std::string& port, int video);
// A mouse: one HID interface with a hidraw node, nothing a capture program wants.
std::string mouseText(const std::string& port, int hidraw);
// A card's USB controller running its boot loader at `port` (vendor 0x04B4, product 0x00F3):
// no HID interface, only the USB descriptors libusb reads. `claimedBy` names a kernel driver
// bound to its interface; empty: none is.
std::string bootLoaderText(const std::string& port, const std::string& claimedBy = {});
// The HID report descriptor of a card: the vendor reports its host side sends and reads.
std::vector<uint8_t> cardReportDescriptor(bool twoCollections = false);

}  // namespace tarvix::test
