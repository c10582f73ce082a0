#include "maintenance/I2cTool.h"

#include <cstdlib>

#include "common/text.h"
#include "control/TxuvcApi.h"
#include "link/HidReports.h"

namespace tarvix::maint {
namespace {

constexpr size_t kAddressFieldChars = 15;
constexpr size_t kWriteFieldChars = 31;
constexpr unsigned long kByteMax = 0xFF;

// Address and register travel as one byte each; a larger value would silently reach another
// device or register.
bool fitsByte(unsigned long v) { return v <= kByteMax; }

}  // namespace

unsigned long parseHexField(std::string_view field) {
  return leadingHex(field.substr(0, kAddressFieldChars));
}

long parseByteCount(std::string_view field) {
  const std::string text(field);
  return std::strtol(text.c_str(), nullptr, 10);
}

std::vector<uint8_t> parseWriteData(std::string_view field) {
  const std::string_view text = field.substr(0, kWriteFieldChars);
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos)
      bytes.push_back(static_cast<uint8_t>(parseHexLoose(text.substr(pos, end - pos)) & 0xFF));
    pos = end + 1;
  }
  return bytes;
}

std::string formatReadData(const uint8_t* data, int count) {
  return hexGroups(data, count > 0 ? static_cast<size_t>(count) : 0, "%02X ");
}

std::string formatHexField(unsigned long value) { return hexText(value, 2); }

bool i2cToolRead(MyUVCControl* c, I2cToolFields& f, long& count) {
  count = parseByteCount(f.byteCount);
  if (count < 0 || count > kI2cToolMaxBytes) return false;
  const unsigned long device = parseHexField(f.deviceAddress);
  const unsigned long reg = parseHexField(f.registerAddress);
  if (!fitsByte(device) || !fitsByte(reg)) return false;
  uint8_t data[link::kMaxI2cBytes] = {};
  // A refused guard or a failed transfer leaves the zeros.
  TXUVC_READ_I2C_DATA(c, static_cast<uint8_t>(device), static_cast<uint8_t>(reg),
                      static_cast<int>(count), data);
  f.deviceAddress = formatHexField(device);
  f.registerAddress = formatHexField(reg);
  f.readData = formatReadData(data, static_cast<int>(count));
  return true;
}

bool i2cToolWrite(MyUVCControl* c, I2cToolFields& f, long& count) {
  const unsigned long device = parseHexField(f.deviceAddress);
  const unsigned long reg = parseHexField(f.registerAddress);
  count = parseByteCount(f.byteCount);
  if (count < 0 || count > kI2cToolMaxBytes) return false;
  const std::vector<uint8_t> bytes = parseWriteData(f.writeData);
  if (bytes.empty() || bytes.size() > kI2cToolMaxBytes || static_cast<long>(bytes.size()) != count)
    return false;
  if (!fitsByte(device) || !fitsByte(reg)) return false;
  return TXUVC_WRITE_I2C_DATA(c, bytes.data(), static_cast<int>(count),
                              static_cast<uint8_t>(device), static_cast<uint8_t>(reg)) == 0;
}

}  // namespace tarvix::maint
