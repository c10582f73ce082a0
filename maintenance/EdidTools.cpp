/*
 * Names the EDID inputs, tells which inputs of a model share one EDID memory, and runs the write
 * and the display read against the memory edidI2cAddress picks for a port, vendor and product.
 * updateEdid and readEdidForDisplay both require an open connection and a port in the HDMI to DVI
 * range before any device call. TXUVC_UPDATE_EDID_DATA reduces updateEdid's result to 1 or 0.
 */
#include "maintenance/EdidTools.h"

#include <cstring>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "control/MyUVCControl.h"
#include "control/TxuvcApi.h"

namespace tarvix::maint {
namespace {

bool isOpen(const MyUVCControl* c) { return tarvix::isOpenConnection(c); }

}  // namespace

const char* edidPortName(int port) {
  // Any value other than the HDMI and VGA constants reads as "DVI".
  return port == kEdidHdmi ? "HDMI" : port == kEdidVga ? "VGA" : "DVI";
}

std::string edidMemoryName(uint8_t address) { return "EDID memory 0x" + hexText(address, 2); }

std::string edidSharingPorts(int port, int32_t vid, int32_t pid) {
  const uint8_t address = edidI2cAddress(port, vid, pid);
  std::vector<const char*> names;
  // The loop includes port itself, so a shared memory lists at least two names; fewer than two
  // means the memory is the port's own.
  for (int p : {kEdidHdmi, kEdidVga, kEdidDvi})
    if (edidI2cAddress(p, vid, pid) == address) names.push_back(edidPortName(p));
  if (names.size() < 2) return {};
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += std::string(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

std::string edidSharedMemoryNote(int port, int32_t vid, int32_t pid) {
  const std::string shared = edidSharingPorts(port, vid, pid);
  if (shared.empty()) return {};
  return "on this device " + shared + " share " + edidMemoryName(edidI2cAddress(port, vid, pid)) +
         "; this write replaces the EDID of every input";
}

EdidWriteResult updateEdid(MyUVCControl* c, const uint8_t block[kEdidBlockBytes], int port) {
  trace_message("TXUVC_UPDATE_EDID_DATA [%08X]", tarvix::traceId(c));
  // Traced before the checks, so refused calls are logged too; a closed connection or an
  // out-of-range port returns a default result without device I/O.
  if (!isOpen(c) || port < kEdidHdmi || port > kEdidDvi) return {};
  return writeEdidAt(c, edidI2cAddress(port, c->VendorId(), c->ProductId()), block);
}

bool readEdidForDisplay(MyUVCControl* c, int port, uint8_t block[kEdidBlockBytes]) {
  // Cleared before the checks, so a refused or failed read leaves an all-zero block rather than
  // the caller's old bytes.
  if (block) std::memset(block, 0, kEdidBlockBytes);
  bool ok = false;
  if (isOpen(c) && port >= kEdidHdmi && port <= kEdidDvi)
    ok = readEdidAt(c, edidI2cAddress(port, c->VendorId(), c->ProductId()), block);
  log_message(ok ? "Success to read EDID !" : "Fail to read EDID !");
  return ok;
}

}  // namespace tarvix::maint

using namespace tarvix::maint;

int TXUVC_UPDATE_EDID_DATA(MyUVCControl* connection, const uint8_t* block, int port) {
  return updateEdid(connection, block, port).ok() ? 1 : 0;
}
