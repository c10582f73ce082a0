#pragma once
// The raw I2C tool of the maintenance window: read or write up to 8 registers of any device
// on the capture device's internal I2C bus. The fields are the window's texts; the parsing
// and formatting here are exactly what the window shows. User-interface thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class MyUVCControl;

namespace tarvix::maint {

constexpr int kI2cToolMaxBytes = 8;

struct I2cToolFields {
  std::string deviceAddress;    // hexadecimal digits, no prefix
  std::string registerAddress;  // hexadecimal digits, no prefix
  std::string byteCount;        // "# bytes", decimal
  std::string readData;         // shown: "%02X " per byte
  std::string writeData;        // hexadecimal bytes separated by spaces
};

// At most 15 characters, read as hexadecimal behind "0x": "" is 0, and "0x55" reads as 0
// (digits are expected without a prefix).
unsigned long parseHexField(std::string_view field);
// "# bytes" as a decimal number; text that is not one gives 0.
long parseByteCount(std::string_view field);
// At most 31 characters split on spaces, empty pieces skipped; each piece hexadecimal, its
// low 8 bits kept.
std::vector<uint8_t> parseWriteData(std::string_view field);
// "%02X " per byte, concatenated.
std::string formatReadData(const uint8_t* data, int count);
std::string formatHexField(unsigned long value);  // "%02X"

// The Read button. `count` receives the "# bytes" value before it is validated (the window
// keeps it). Returns false when nothing happened (count out of range, or an address or
// register that does not fit a byte); otherwise the fields show the parsed addresses and the
// bytes read (zeros when the read failed).
bool i2cToolRead(MyUVCControl* connection, I2cToolFields& fields, long& count);
// The Write button. Returns true when a write was sent and the device accepted it.
bool i2cToolWrite(MyUVCControl* connection, I2cToolFields& fields, long& count);

}  // namespace tarvix::maint
