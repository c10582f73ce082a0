/*
 * Carries register reads and writes over the transport's open handle. Each call checks its
 * arguments, takes the bridge lock and sends one encoded output report; a read also decodes one
 * input report into the caller's buffer. Neither method opens or reopens the handle, so a missing
 * handle returns false at once.
 */
#include "link/I2cBridge.h"

#include <mutex>

#include "common/log.h"
#include "common/text.h"
#include "link/HidReports.h"
#include "link/HidTransport.h"
#include "platform/usb/HidBackend.h"

namespace tarvix::link {
namespace {

// The platform's reason for a failed transfer (gone, stalled, no permission): the trace says
// which half failed, this says why.
void tellWhy(const platform::HidDevice& hid) {
  // When the platform gives no reason, nothing is logged, so there is never an empty reason line.
  const std::string why = hid.lastError();
  if (!why.empty()) log_message("HID transfer failed: %s", why.c_str());
}

}  // namespace

bool I2cBridge::ValidTransfer(const void* data, int count) {
  // Data may be null only when count is 0, since nothing is copied then. A negative count fails
  // before the size cast could make it huge.
  return count >= 0 && static_cast<size_t>(count) <= kMaxI2cBytes && (count == 0 || data);
}

bool I2cBridge::Read(uint8_t* data, uint8_t deviceAddress, uint8_t reg, int count) {
  if (!ValidTransfer(data, count)) return false;
  // The handle is fetched under the lock, so an owner swapping it under the same recursive lock
  // cannot close it mid-transfer.
  std::lock_guard lock(lock_);
  platform::HidDevice* hid = transport_.Handle();
  if (!hid) return false;

  const auto request = encodeI2cRead(deviceAddress, reg, static_cast<size_t>(count));
  if (hid->sendOutputReport(request->data(), request->size()) < 0) {
    trace_message("ReadI2cData : hid_report_write fail ! ");
    tellWhy(*hid);
    return false;
  }
  I2cReport reply = i2cReplyBuffer();
  const int replied = hid->getInputReport(reply.data(), reply.size());
  if (!decodeI2cReply(reply, replied, std::span(data, static_cast<size_t>(count)))) {
    trace_message("ReadI2cData : hid_report_read fail ! ");
    // A non-negative but short reply is a decode failure, not a platform error, so the platform's
    // reason is logged only for a failed read.
    if (replied < 0) tellWhy(*hid);
    return false;
  }
  trace_message("ReadI2cData : hid_report_read ok ! ");
  const auto bytes = static_cast<size_t>(count);
  trace_message("ReadI2cData : %s ", hexGroups(reply.data(), bytes, " 0x%02X ").c_str());
  return true;
}

bool I2cBridge::Write(const uint8_t* data, int count, uint8_t deviceAddress, uint8_t reg) {
  if (!ValidTransfer(data, count)) return false;
  std::lock_guard lock(lock_);
  platform::HidDevice* hid = transport_.Handle();
  if (!hid) return false;

  const auto bytes = static_cast<size_t>(count);
  const auto request = encodeI2cWrite(deviceAddress, reg, std::span(data, bytes));
  // This is traced before sending, so a refused write still shows its payload.
  trace_message("WriteI2cData : %s ", hexGroups(data, bytes, " 0x%02X ").c_str());
  if (hid->sendOutputReport(request->data(), request->size()) < 0) {
    trace_message("WriteI2cData : hid_report_write fail ! ");
    tellWhy(*hid);
    return false;
  }
  trace_message("WriteI2cData : hid_report_write ok ! ");
  return true;
}

}  // namespace tarvix::link
