#pragma once
// Which USB device a function of the machine belongs to. Video nodes, sound cards and hidraw
// nodes are numbered each in their own order (plug order, not port order), so the only sound
// way to tell that they are faces of one card is the USB device above them in sysfs.
// Answers are port paths as sysfs names USB devices ("1-2.3"); empty when the function has no
// USB parent or cannot be found. Any thread; each call takes a fresh look.

#include <string>

namespace tarvix::platform {

// A character device node: /dev/hidraw0, /dev/video0, /dev/snd/pcmC1D0c.
std::string usbPortOfDeviceNode(const std::string& devnode);
// A sysfs path, with or without the leading /sys: /devices/pci0000:00/.../sound/card1.
std::string usbPortOfSysfsPath(const std::string& syspath);
// ALSA card number N (/sys/class/sound/cardN).
std::string usbPortOfSoundCard(int card);

// The manufacturer and product strings of the USB device above a device node, as its
// descriptors gave them to the kernel; false when the node has no USB parent.
bool usbStringsOfDeviceNode(const std::string& devnode, std::string& manufacturer,
                            std::string& product);

}  // namespace tarvix::platform
