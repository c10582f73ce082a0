#pragma once
// Raw register access on the capture device's internal I2C bus: the rules its requests are
// checked by, shared by the maintenance window's I2C tool and tarvixctl i2c, and the tool's
// Read and Write buttons. The fields are the window's texts. User-interface thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class MyUVCControl;

namespace tarvix::maint {

constexpr int kI2cMaxBytes = 32;           // one bridge transfer
constexpr unsigned kI2cMaxAddress = 0x7F;  // devices are addressed in 7-bit form

// A byte in hexadecimal ("55" or "0x55"), at most `max`; nullopt for anything else.
std::optional<uint8_t> parseI2cByte(std::string_view text, unsigned max = 0xFF);
// A byte count in decimal, 1 to kI2cMaxBytes; nullopt for anything else.
std::optional<int> parseI2cCount(std::string_view text);
// Why a field was refused, naming it as `what`: "ADDR must be hexadecimal, 00 to 7F (got '80')".
std::string i2cByteProblem(std::string_view what, std::string_view text, unsigned max = 0xFF);
std::string i2cCountProblem(std::string_view what, std::string_view text);

struct I2cToolFields {
  std::string deviceAddress;    // hexadecimal
  std::string registerAddress;  // hexadecimal
  std::string byteCount;        // "# bytes", decimal
  std::string readData;         // shown: "%02X " per byte
  std::string writeData;        // hexadecimal bytes separated by white space
};

struct I2cRequest {
  uint8_t address = 0;
  uint8_t reg = 0;
  int count = 0;
  std::vector<uint8_t> data;  // a write's bytes, exactly `count` of them
};

// The fields of a read (`write` false) or a write as a request; nullopt and `problem` (one
// sentence naming the field, without a full stop) when they do not make one.
std::optional<I2cRequest> checkI2cToolFields(const I2cToolFields& fields, bool write,
                                             std::string& problem);

// "%02X " per byte, concatenated.
std::string formatReadData(const uint8_t* data, int count);
std::string formatHexField(unsigned long value);  // "%02X"

// The Read button, for a checked request. On success the fields show the addresses as read
// and the bytes; false when the device did not answer (the read data is then emptied).
bool i2cToolRead(MyUVCControl* connection, const I2cRequest& request, I2cToolFields& fields);
// The Write button, for a checked request: true when the device accepted the write.
bool i2cToolWrite(MyUVCControl* connection, const I2cRequest& request);

}  // namespace tarvix::maint
