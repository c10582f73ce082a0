// tarvixctl list: the attached capture devices in discovery order, the order --device counts.

#include <cstdio>
#include <ostream>

#include "cli/Cli.h"
#include "common/text.h"
#include "platform/usb/HidBackend.h"

namespace tarvix::cli {
namespace {

constexpr char kSynopsis[] = "list [--json]";

void usage(std::ostream& out) {
  out << "Usage: tarvixctl [--emulate[=DIR]] " << kSynopsis << "\n"
      << "Lists the attached capture devices, one line each: number (for --device), vendor and\n"
         "product ID, name, instance identifier. With --json, one JSON object per line with\n"
         "the keys number, vendor_id, product_id, name, instance_id.\n"
         "Exits 3 when no device is attached.\n";
}

// The product string of the HID interface that belongs to devices[index]: the one at the
// same position among the HID interfaces of the same model, as the open binds it. Reading it
// from the enumeration needs no access to the device node.
std::string deviceName(const std::vector<DeviceInfo>& devices, size_t index) {
  const DeviceInfo& d = devices[index];
  int ordinal = 0;
  for (size_t i = 0; i < index; ++i)
    if (devices[i].vendorId == d.vendorId && devices[i].productId == d.productId) ++ordinal;
  auto& backend = platform::hidBackend();
  platform::HidDeviceNode* list = backend.enumerate(static_cast<uint16_t>(d.vendorId),
                                                    static_cast<uint16_t>(d.productId));
  platform::HidDeviceNode* node = list;
  for (int i = 0; node && i < ordinal; ++i) node = node->next;
  std::string name = node ? toUtf8(node->product) : "(no HID interface)";
  backend.freeEnumeration(list);
  return name;
}

int run(Cli& cli, const Args& args) {
  if (wantsHelp(args)) {
    usage(cli.out);
    return kExitOk;
  }
  Args operands = args;
  const bool json = takeFlag(operands, "--json");
  expectOperands(operands, 0, 0, "list", kSynopsis);

  std::vector<DeviceInfo> devices = cli.discover();
  for (size_t i = 0; i < devices.size(); ++i) {
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04X:%04X", devices[i].vendorId, devices[i].productId);
    std::string name = deviceName(devices, i);
    if (json) {
      char vid[8], pid[8];
      std::snprintf(vid, sizeof vid, "%04X", devices[i].vendorId);
      std::snprintf(pid, sizeof pid, "%04X", devices[i].productId);
      cli.out << JsonObject()
                     .add("number", static_cast<int64_t>(i + 1))
                     .add("vendor_id", vid)
                     .add("product_id", pid)
                     .add("name", name)
                     .add("instance_id", devices[i].instanceId)
                     .str()
              << "\n";
    } else {
      cli.out << i + 1 << "  " << ids << "  " << name << "  " << devices[i].instanceId << "\n";
    }
  }
  std::string why;
  if (!cli.choose(devices, 1, {}, false, why)) noDevice(why);
  return kExitOk;
}

}  // namespace

extern const CommandGroup kListGroup{"list", "list the attached capture devices", usage, run};

}  // namespace tarvix::cli
