/*
 * Packs and unpacks the controller's status and firmware records into their fixed byte arrays.
 * Encode and decode of each record use the same offsets and flag bits, so a record survives the
 * round trip. Both status records share the signal's flag encoding.
 */
#include "link/RegisterRecords.h"

namespace tarvix::link {
namespace {

constexpr uint8_t kFlagInterlaced = 0x01;
constexpr uint8_t kFlagFractional = 0x02;
constexpr uint8_t kFlagLocked = 0x04;
constexpr uint8_t kFlagHdcp = 0x08;
constexpr uint8_t kFlagFirstInput = 0x10;

constexpr size_t kExtendedSignalAt = 16;

// Low byte first: a width of 1920 (0x0780) becomes 0x80, 0x07.
void putLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint8_t signalFlags(const SignalFields& s) {
  return static_cast<uint8_t>((s.interlaced ? kFlagInterlaced : 0) | (s.fractional ? kFlagFractional : 0) |
                              (s.locked ? kFlagLocked : 0) | (s.hdcp ? kFlagHdcp : 0));
}

// Bits above 3 are ignored here; the short status record reads bit 4 itself.
void readFlags(uint8_t flags, SignalFields& s) {
  s.interlaced = flags & kFlagInterlaced;
  s.fractional = flags & kFlagFractional;
  s.locked = flags & kFlagLocked;
  s.hdcp = flags & kFlagHdcp;
}

}  // namespace

StatusRecord::Bytes StatusRecord::encode() const {
  Bytes b{};
  b[0] = isochronous ? 0x01 : 0x00;
  putLe16(&b[1], signal.width);
  putLe16(&b[3], signal.height);
  b[5] = signal.frameRate;
  b[6] = static_cast<uint8_t>(signalFlags(signal) | (firstInputActive ? kFlagFirstInput : 0));
  return b;
}

StatusRecord StatusRecord::decode(const Bytes& b) {
  StatusRecord r;
  // Only the exact value 0x01 means isochronous; any other byte decodes as false.
  r.isochronous = b[0] == 0x01;
  r.signal.width = le16(&b[1]);
  r.signal.height = le16(&b[3]);
  r.signal.frameRate = b[5];
  readFlags(b[6], r.signal);
  r.firstInputActive = b[6] & kFlagFirstInput;
  return r;
}

ExtendedStatusRecord::Bytes ExtendedStatusRecord::encode() const {
  Bytes b{};
  putLe16(&b[kExtendedSignalAt], signal.width);
  putLe16(&b[kExtendedSignalAt + 2], signal.height);
  // Unlike the short record, the flags come before the frame rate here. The other 26 bytes stay
  // zero from the value-initialised array.
  b[kExtendedSignalAt + 4] = signalFlags(signal);
  b[kExtendedSignalAt + 5] = signal.frameRate;
  return b;
}

ExtendedStatusRecord ExtendedStatusRecord::decode(const Bytes& b) {
  ExtendedStatusRecord r;
  r.signal.width = le16(&b[kExtendedSignalAt]);
  r.signal.height = le16(&b[kExtendedSignalAt + 2]);
  readFlags(b[kExtendedSignalAt + 4], r.signal);
  r.signal.frameRate = b[kExtendedSignalAt + 5];
  return r;
}

FirmwareRecord::Bytes FirmwareRecord::encode() const {
  return {static_cast<uint8_t>(version), static_cast<uint8_t>(version >> 8),
          static_cast<uint8_t>(version >> 16), static_cast<uint8_t>(version >> 24)};
}

FirmwareRecord FirmwareRecord::decode(const Bytes& b) {
  // Each byte is widened before shifting, so a top byte of 0x80 or more does not overflow int. For
  // example, bytes 04 03 02 01 decode to 0x01020304.
  return {static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
          (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24)};
}

}  // namespace tarvix::link
