// The emulator's folder state file: whatever a person or another process left in it is
// parsed without harm, a parsed state survives its own serialization, and no signal beyond
// the device is ever taken.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/DeviceState.h"

using tarvix::emu::DeviceState;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> problems;
  const DeviceState first =
      DeviceState::parse(std::string_view(reinterpret_cast<const char*>(data), size), &problems);
  if (!tarvix::emu::signalDeliverable(first.signal)) __builtin_trap();
  const std::string text = first.serialize();
  std::vector<std::string> again;
  const DeviceState second = DeviceState::parse(text, &again);
  if (!(second == first) || !again.empty()) __builtin_trap();
  return 0;
}
