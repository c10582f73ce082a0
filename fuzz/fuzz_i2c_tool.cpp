// The raw I2C tool's field parsing: the input is split on NUL bytes into the address,
// register, "# bytes" and write-data fields.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/I2cTool.h"

using namespace tarvix::maint;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string_view> fields;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (int i = 0; i < 3; ++i) {
    const size_t nul = rest.find('\0');
    fields.push_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  fields.push_back(rest);
  const unsigned long address = parseHexField(fields[0]);
  const unsigned long reg = parseHexField(fields[1]);
  const long count = parseByteCount(fields[2]);
  const std::vector<uint8_t> bytes = parseWriteData(fields[3]);
  if (bytes.size() > 16) __builtin_trap();  // 31 characters hold at most 16 pieces
  (void)formatHexField(address);
  (void)formatHexField(reg);
  (void)count;
  const std::string shown = formatReadData(bytes.data(), static_cast<int>(bytes.size()));
  if (shown.size() != bytes.size() * 3) __builtin_trap();
  return 0;
}
