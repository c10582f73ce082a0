// The raw I2C tool's field rules: the input is split on NUL bytes into the address,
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
  const I2cToolFields f{std::string(fields[0]), std::string(fields[1]), std::string(fields[2]), "",
                        std::string(fields[3])};
  for (bool write : {false, true}) {
    std::string problem;
    const auto r = checkI2cToolFields(f, write, problem);
    if (!r) {
      if (problem.empty()) __builtin_trap();  // a refusal always says why
      continue;
    }
    if (r->address > kI2cMaxAddress || r->count < 1 || r->count > kI2cMaxBytes) __builtin_trap();
    // A write sends exactly the bytes "# bytes" announces, a read none.
    if (r->data.size() != (write ? static_cast<size_t>(r->count) : 0)) __builtin_trap();
    const std::string shown = formatReadData(r->data.data(), static_cast<int>(r->data.size()));
    if (shown.size() != r->data.size() * 3) __builtin_trap();
  }
  return 0;
}
