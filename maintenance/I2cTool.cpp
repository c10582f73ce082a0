/*
 * Turns the I2C tool's text fields into a checked request and carries it out over the bridge.
 * checkI2cToolFields parses the device address (7-bit), register, byte count and, for a write, the
 * white-space separated data bytes. It stops at the first bad field and leaves a one-sentence
 * reason built by i2cByteProblem or i2cCountProblem. i2cToolRead and i2cToolWrite then hand a
 * request that passed that check to the bridge calls, and the read writes its results back into
 * the fields. Nothing is kept between calls.
 */
#include "maintenance/I2cTool.h"

#include <charconv>

#include "common/text.h"
#include "control/TxuvcApi.h"

namespace tarvix::maint {
namespace {

// "55" and "0x55" alike; a byte never needs more digits than a 32-bit value has.
constexpr HexForm kHexField{.maxDigits = 8, .prefix = true};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The white-space separated pieces of `text`.
std::vector<std::string_view> pieces(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  // Each pass skips a run of white space and takes the run of other characters after it: " 12
  // 0x34\n" gives "12" and "0x34", while empty or all-blank text gives no pieces.
  while (pos < text.size()) {
    while (pos < text.size() && isSpace(text[pos])) ++pos;
    size_t end = pos;
    while (end < text.size() && !isSpace(text[end])) ++end;
    // Only trailing white space leaves end equal to pos, so no empty piece is ever added.
    if (end > pos) out.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return out;
}

std::string plural(size_t n, const char* one, const char* many) {
  // plural(1, "byte", "bytes") gives "1 byte"; 0 and 2 take the plural form.
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::optional<uint8_t> parseI2cByte(std::string_view text, unsigned max) {
  const auto v = parseHex(text, kHexField);
  // The range is checked against max rather than by digit count, since the form allows up to 8
  // digits: "0x1FF" parses but is refused here.
  if (!v || *v > max) return std::nullopt;
  return static_cast<uint8_t>(*v);
}

std::optional<int> parseI2cCount(std::string_view text) {
  int v = 0;
  // from_chars takes no leading blank or '+', and the end check refuses trailing text, so "5x" and
  // " 5" fail; "0" and "33" fail the range.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < 1 ||
      v > kI2cMaxBytes)
    return std::nullopt;
  return v;
}

std::string i2cByteProblem(std::string_view what, std::string_view text, unsigned max) {
  // i2cByteProblem("the register", "GG") gives "the register must be hexadecimal, 00 to FF (got
  // 'GG')".
  return std::string(what) + " must be hexadecimal, 00 to " + hexText(max, 2) + " (got '" +
         std::string(text) + "')";
}

std::string i2cCountProblem(std::string_view what, std::string_view text) {
  return std::string(what) + " must be a number from 1 to " + std::to_string(kI2cMaxBytes) +
         " (got '" + std::string(text) + "')";
}

std::optional<I2cRequest> checkI2cToolFields(const I2cToolFields& f, bool write,
                                             std::string& problem) {
  // Fields are checked in screen order (address, register, count, data), and the first failure
  // alone is reported.
  I2cRequest r;
  const auto address = parseI2cByte(f.deviceAddress, kI2cMaxAddress);
  if (!address) {
    problem = i2cByteProblem("the device address", f.deviceAddress, kI2cMaxAddress);
    return std::nullopt;
  }
  const auto reg = parseI2cByte(f.registerAddress);
  if (!reg) {
    problem = i2cByteProblem("the register", f.registerAddress);
    return std::nullopt;
  }
  const auto count = parseI2cCount(f.byteCount);
  if (!count) {
    problem = i2cCountProblem("# bytes", f.byteCount);
    return std::nullopt;
  }
  r.address = *address;
  r.reg = *reg;
  r.count = *count;
  // A read ignores writeData entirely.
  if (!write) return r;
  const std::vector<std::string_view> bytes = pieces(f.writeData);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = parseI2cByte(bytes[i]);
    if (!b) {
      problem = i2cByteProblem("write data byte " + std::to_string(i + 1), bytes[i]);
      return std::nullopt;
    }
    r.data.push_back(*b);
  }
  // The count is compared only after every byte has parsed: "01 02" with count 3 gives "the write
  // data holds 2 bytes, but # bytes is 3".
  if (r.data.size() != static_cast<size_t>(r.count)) {
    problem = "the write data holds " + plural(r.data.size(), "byte", "bytes") + ", but # bytes is " +
              std::to_string(r.count);
    return std::nullopt;
  }
  return r;
}

std::string formatReadData(const uint8_t* data, int count) {
  // A count of zero or less formats nothing.
  return hexGroups(data, count > 0 ? static_cast<size_t>(count) : 0, "%02X ");
}

std::string formatHexField(unsigned long value) { return hexText(value, 2); }

bool i2cToolRead(MyUVCControl* c, const I2cRequest& r, I2cToolFields& f) {
  // Sized for the largest count that parseI2cCount allows, so any checked request fits.
  uint8_t data[kI2cMaxBytes] = {};
  // A nonzero result from the bridge read counts as an answer.
  const bool read = TXUVC_READ_I2C_DATA(c, r.address, r.reg, r.count, data) != 0;
  // The addresses are written back in two-digit form, so "0x5" shows as "05".
  f.deviceAddress = formatHexField(r.address);
  f.registerAddress = formatHexField(r.reg);
  // Zeros from a read that got no answer would pass for the device's bytes.
  f.readData = read ? formatReadData(data, r.count) : std::string();
  return read;
}

bool i2cToolWrite(MyUVCControl* c, const I2cRequest& r) {
  // Refuses a request whose data does not match its count, as a request not made by
  // checkI2cToolFields might.
  if (r.count < 1 || r.data.size() != static_cast<size_t>(r.count)) return false;
  // A zero result from the bridge write counts as accepted.
  return TXUVC_WRITE_I2C_DATA(c, r.data.data(), r.count, r.address, r.reg) == 0;
}

}  // namespace tarvix::maint
