#pragma once
// The device's I2C bridge: every register access travels as one HID output report (and, for
// a read, one input report) over the transport's open handle. Its recursive lock is what
// keeps a transfer and a handle swap apart; the owner holds it across its own reopen rule
// and the transfer.

#include <cstdint>
#include <mutex>

namespace tarvix::link {

class HidTransport;

class I2cBridge {
 public:
  explicit I2cBridge(HidTransport& transport) : transport_(transport) {}

  // The bridge carries 0..32 bytes; a larger count would read past the reply.
  static bool ValidTransfer(const void* data, int count);

  std::recursive_mutex& Lock() { return lock_; }

  // One transfer on the handle as it is; false (with a trace line) when the handle is absent,
  // a report is refused, or the reply is shorter than `count`.
  bool Read(uint8_t* data, uint8_t deviceAddress, uint8_t reg, int count);
  bool Write(const uint8_t* data, int count, uint8_t deviceAddress, uint8_t reg);

 private:
  HidTransport& transport_;
  std::recursive_mutex lock_;
};

}  // namespace tarvix::link
