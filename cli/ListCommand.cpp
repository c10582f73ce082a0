// tarvixctl list: the attached capture devices in discovery order, the order --device counts.

#include <ostream>

#include "cli/Cli.h"
#include "common/text.h"
#include "control/DeviceEnumeration.h"
#include "control/MyUVCControl.h"

namespace tarvix::cli {
namespace {

constexpr char kSynopsis[] = "list [--json]";

void usage(std::ostream& out) {
  out << "Usage: tarvixctl [--emulate[=DIR]] " << kSynopsis << "\n"
      << "Lists the attached capture devices, one line each: number (for --device), vendor and\n"
         "product ID, name, instance identifier. With --json, one JSON document: an array of\n"
         "objects with the keys number, vendor_id, product_id, name, instance_id ([] when none).\n"
         "Exits 3 when no device is attached.\n";
}

// The product string of the HID interface that belongs to devices[index], the one the open
// would bind; reading it from the enumeration needs no access to the device node.
std::string deviceName(const std::vector<DeviceInfo>& devices, size_t index) {
  const DeviceInfo& d = devices[index];
  const auto vid = static_cast<int32_t>(d.vendorId);
  const auto pid = static_cast<int32_t>(d.productId);
  std::string name;
  // By the card's own USB port, as the open binds it: the n-th interface of a model may be
  // another card's when one of them has none, or has two.
  if (!MyUVCControl::HidProductOf(vid, pid, DeviceOrdinal(devices, d.instanceId, vid, pid),
                                  Cli::portPathOf(d.instanceId), name))
    return "(no HID interface)";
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
  if (json) cli.out << "[";
  for (size_t i = 0; i < devices.size(); ++i) {
    const std::string vid = hexText(devices[i].vendorId, 4);
    const std::string pid = hexText(devices[i].productId, 4);
    const std::string ids = vid + ":" + pid;
    std::string name = deviceName(devices, i);
    if (json) {
      cli.out << (i == 0 ? "\n  " : ",\n  ")
              << JsonObject()
                     .add("number", static_cast<int64_t>(i + 1))
                     .add("vendor_id", vid)
                     .add("product_id", pid)
                     .add("name", name)
                     .add("instance_id", devices[i].instanceId)
                     .str();
    } else {
      cli.out << i + 1 << "  " << ids << "  " << name << "  " << devices[i].instanceId << "\n";
    }
  }
  if (json) cli.out << (devices.empty() ? "]\n" : "\n]\n");
  std::string why;
  if (!cli.choose(devices, 1, {}, false, why)) noDevice(why);
  return kExitOk;
}

}  // namespace

extern const CommandGroup kListGroup{"list", "list the attached capture devices", usage, run};

}  // namespace tarvix::cli
