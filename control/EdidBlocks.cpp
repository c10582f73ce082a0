/*
 * Reads and writes a display input's EDID over the device's I2C bus. The bus address is derived
 * per input port from the model's vendor and product IDs. A write first probes the address, then
 * sends the block in 8-byte chunks, waits for each chunk to settle, and reads it back to compare.
 * The result records the first chunk that failed and the first byte that differed. The
 * MyUVCControl entry points pick the address and turn the outcome into 1 or 0.
 */
#include "control/EdidBlocks.h"

#include <array>
#include <cstdio>

#include "common/log.h"
#include "control/MyUVCControl.h"
#include "control/TxuvcApi.h"
#include "link/ProtocolWait.h"

namespace tarvix {
namespace {

constexpr uint8_t kDefaultEdidAddress = 0x50;
constexpr int kChunkBytes = 8;
constexpr int kChunks = kEdidBlockBytes / kChunkBytes;

// Set replaces the address; Add offsets the address reached so far by the earlier rules.
enum class RuleAction { Set, Add };

// Up to two identifiers; kNone fills an unused place. A constant table, initialized before any
// code runs.
constexpr int32_t kNone = -1;
using Ids = std::array<int32_t, 2>;

struct AddressRule {
  int port;
  Ids vendors;
  Ids products;
  RuleAction action;
  uint8_t value;
};

// Which memory each input's EDID lives in differs by model.
constexpr AddressRule kAddressRules[] = {
    {kEdidHdmi, {0xCB7B, kNone}, {0xDA5D, kNone}, RuleAction::Set, 0x54},
    {kEdidHdmi, {0x9FCD, kNone}, {0xCE43, kNone}, RuleAction::Set, 0x50},
    {kEdidVga, {kNone, kNone}, {0xE26F, 0xFD97}, RuleAction::Set, 0x54},
    {kEdidVga, {kNone, kNone}, {0xB740, 0xFD19}, RuleAction::Add, 7},
    {kEdidVga, {0xCB7B, kNone}, {0xDA5D, kNone}, RuleAction::Add, 3},
    {kEdidVga, {0x9FCD, kNone}, {0xCE43, kNone}, RuleAction::Add, 4},
};

bool contains(const Ids& ids, int32_t v) {
  // An unknown ID of -1 never matches the kNone placeholders.
  return v != kNone && (ids[0] == v || ids[1] == v);
}

bool probe(MyUVCControl* c, uint8_t address) {
  uint8_t scratch[kChunkBytes] = {};
  // Only whether the read succeeds matters; the bytes are discarded.
  return c->ReadI2cData(scratch, address, 0, kChunkBytes) != 0;
}

}  // namespace

uint8_t edidI2cAddress(int port, int32_t vendorId, int32_t productId) {
  uint8_t address = kDefaultEdidAddress;
  for (const AddressRule& r : kAddressRules) {
    if (r.port != port || !(contains(r.vendors, vendorId) || contains(r.products, productId)))
      continue;
    // Added offsets wrap within 8 bits.
    address = r.action == RuleAction::Set ? r.value : static_cast<uint8_t>(address + r.value);
  }
  return address;
}

std::string EdidWriteResult::describe() const {
  char text[160];
  // Checked in order: no answer, then a differing byte, then a failed transfer. Chunk 3 failing
  // reads "bytes 0x18 to 0x1F".
  if (!probeAnswered) return "the EDID memory did not answer";
  if (firstDifference >= 0) {
    std::snprintf(
        text, sizeof text,
        "read-back differs from the written data at offset 0x%02X (wrote %02X, read %02X)",
        firstDifference, wrote, readBack);
    return text;
  }
  if (failedChunk >= 0) {
    std::snprintf(text, sizeof text, "the transfer of bytes 0x%02X to 0x%02X failed",
                  failedChunk * kChunkBytes, failedChunk * kChunkBytes + kChunkBytes - 1);
    return text;
  }
  return {};
}

EdidWriteResult writeEdidAt(MyUVCControl* c, uint8_t address,
                            const uint8_t block[kEdidBlockBytes]) {
  EdidWriteResult r;
  // With no open connection or no block, the result comes back as default-constructed.
  if (!isOpenConnection(c) || !block) return r;
  r.probeAnswered = probe(c, address);
  if (!r.probeAnswered) return r;
  for (int k = 0; k < kChunks; ++k) {
    const uint8_t reg = static_cast<uint8_t>(k * kChunkBytes);
    const bool wrote = c->WriteI2cData(block + reg, kChunkBytes, address, reg) != 0;
    // The memory needs this long to store a chunk before it answers again.
    link::protocolWait(link::kEdidWriteSettleMs);
    uint8_t back[kChunkBytes] = {};
    const bool read = c->ReadI2cData(back, address, reg, kChunkBytes) != 0;
    // Only the first failing chunk is recorded, but the remaining chunks are still written.
    if ((!wrote || !read) && r.failedChunk < 0) r.failedChunk = k;
    // No comparison is made when the read-back failed, or once a difference has already been
    // found.
    if (!read || r.firstDifference >= 0) continue;
    for (int i = 0; i < kChunkBytes; ++i)
      if (back[i] != block[reg + i]) {
        r.firstDifference = reg + i;
        r.wrote = block[reg + i];
        r.readBack = back[i];
        break;
      }
  }
  if (!r.ok()) log_message("WriteEdidBlock : %s", r.describe().c_str());
  return r;
}

bool readEdidAt(MyUVCControl* c, uint8_t address, uint8_t block[kEdidBlockBytes]) {
  if (!isOpenConnection(c) || !block || !probe(c, address)) return false;
  bool all = true;
  for (int k = 0; k < kChunks; ++k) {
    const uint8_t reg = static_cast<uint8_t>(k * kChunkBytes);
    // A failed chunk does not stop the loop, so block may come back partly filled while the result
    // is false.
    if (!c->ReadI2cData(block + reg, address, reg, kChunkBytes)) all = false;
  }
  return all;
}

}  // namespace tarvix

using namespace tarvix;

int MyUVCControl::ReadEdidBlock(uint8_t* block, int port) {
  // The connection's own vendor and product IDs choose the address for this port.
  return readEdidAt(this, edidI2cAddress(port, vendorId, productId), block) ? 1 : 0;
}

int MyUVCControl::WriteEdidBlock(const uint8_t* block, int port) {
  return writeEdidAt(this, edidI2cAddress(port, vendorId, productId), block).ok() ? 1 : 0;
}
