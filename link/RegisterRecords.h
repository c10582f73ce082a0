#pragma once
// The controller's registers (I2C address 0x55) and the records read from them, declared once
// for the command set that decodes them and the emulator that encodes them. Multi-byte fields are
// little-endian.
//
//   00 read   status record, 7 bytes:
//             [0] transfer mode (01 isochronous)  [1..2] width  [3..4] height (field height
//             when interlaced)  [5] frame rate  [6] flags: 0 interlaced, 1 fractional rate,
//             2 locked, 3 HDCP, 4 first input active
//   02 read   firmware version, 4 bytes (one 32-bit value)
//   09 read   extended status record, 32 bytes: [16..17] width  [18..19] height
//             [20] flags 0-3 as above  [21] frame rate; the rest reserved (0)

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarvix::link {

constexpr uint8_t kRegStatus = 0x00;        // read: status record; write: transfer mode
constexpr uint8_t kRegFirmware = 0x02;      // read: firmware version; write: video capture name
constexpr uint8_t kRegAudioName = 0x03;     // write: audio capture name
constexpr uint8_t kRegNamesToFlash = 0x04;  // write: keep (or clear) the names in flash
constexpr uint8_t kRegSerial = 0x05;        // write: serial number
constexpr uint8_t kRegOsd = 0x07;
constexpr uint8_t kRegAudioInput = 0x08;
constexpr uint8_t kRegVideoInput = 0x09;    // write: active input; read: extended status record
constexpr uint8_t kRegSaveSettings = 0x0F;

constexpr size_t kMaxNameBytes = 30;
constexpr size_t kSerialBytes = 8;

// The signal as both status records carry it.
struct SignalFields {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t frameRate = 0;
  bool interlaced = false;
  bool fractional = false;
  bool locked = false;
  bool hdcp = false;
  bool operator==(const SignalFields&) const = default;
};

struct StatusRecord {
  static constexpr size_t kBytes = 7;
  using Bytes = std::array<uint8_t, kBytes>;
  bool isochronous = false;
  SignalFields signal;
  bool firstInputActive = false;

  Bytes encode() const;
  static StatusRecord decode(const Bytes& bytes);
  bool operator==(const StatusRecord&) const = default;
};

struct ExtendedStatusRecord {
  static constexpr size_t kBytes = 32;
  using Bytes = std::array<uint8_t, kBytes>;
  SignalFields signal;

  Bytes encode() const;
  static ExtendedStatusRecord decode(const Bytes& bytes);
  bool operator==(const ExtendedStatusRecord&) const = default;
};

struct FirmwareRecord {
  static constexpr size_t kBytes = 4;
  using Bytes = std::array<uint8_t, kBytes>;
  uint32_t version = 0;

  Bytes encode() const;
  static FirmwareRecord decode(const Bytes& bytes);
  bool operator==(const FirmwareRecord&) const = default;
};

}  // namespace tarvix::link
