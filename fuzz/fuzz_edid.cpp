// The EDID file check, the decode and the read-out text on arbitrary bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "maintenance/EdidFile.h"

using namespace tarvix;
using namespace tarvix::maint;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const EdidFileCheck check = checkEdidBytes(data, size);
  if (check.ok == !check.problem.empty()) __builtin_trap();
  // What a load makes of the file: the first 256 bytes, zero-padded.
  uint8_t block[kEdidBlockBytes] = {};
  std::memcpy(block, data, size < sizeof block ? size : sizeof block);
  const EdidSummary summary = summarizeEdid(block);
  const std::string line = edidDecodeLine(summary);
  if (summary.manufacturer.size() != 3 || line.empty()) __builtin_trap();
  const std::string text = edidDisplayText(block);
  if (text.size() != kEdidBlockBytes * 4 + 8 * 2) __builtin_trap();
  return 0;
}
