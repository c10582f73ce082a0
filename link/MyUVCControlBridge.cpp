// The I2C register bridge: every register access of the device travels as one HID output
// report (and, for reads, one input report) through the connection's HID interface.

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "common/log.h"
#include "common/text.h"
#include "control/MyUVCControl.h"
#include "platform/usb/HidBackend.h"

namespace {

constexpr uint8_t kReadRequestId = 0x09;
constexpr uint8_t kReadReplyId = 0x0A;
constexpr uint8_t kWriteRequestId = 0x0B;
constexpr size_t kReadRequestLength = 4;
constexpr size_t kReportLength = 36;
constexpr int kMaxBridgeBytes = 32;

}  // namespace

int MyUVCControl::ReadI2cData(uint8_t* data, uint8_t deviceAddress, uint8_t reg, int count) {
  // The reply carries at most 32 bytes; a larger count would read past it.
  if (count < 0 || count > kMaxBridgeBytes || (count > 0 && !data)) return 0;
  std::lock_guard lock(bridgeLock);
  if (!ReopenHidInterface() || !hidHandle) return 0;

  uint8_t report[kReportLength] = {};
  report[0] = kReadRequestId;
  report[1] = deviceAddress;
  report[2] = reg;
  report[3] = static_cast<uint8_t>(count);
  if (hidHandle->sendOutputReport(report, kReadRequestLength) < 0) {
    trace_message("ReadI2cData : hid_report_write fail ! ");
    return 0;
  }
  report[0] = kReadReplyId;
  // A reply shorter than the count leaves the request's own bytes where register data should
  // be: it is no answer.
  const int replied = hidHandle->getInputReport(report, kReportLength);
  if (replied < 0 || replied < count) {
    trace_message("ReadI2cData : hid_report_read fail ! ");
    return 0;
  }
  trace_message("ReadI2cData : hid_report_read ok ! ");
  if (count > 0) std::memcpy(data, report, static_cast<size_t>(count));
  trace_message("ReadI2cData : %s ", tarvix::hexGroups(report, static_cast<size_t>(count), " 0x%02X ").c_str());
  return 1;
}

int MyUVCControl::WriteI2cData(const uint8_t* data, int count, uint8_t deviceAddress,
                               uint8_t reg) {
  if (count < 0 || count > kMaxBridgeBytes || (count > 0 && !data)) return 0;
  std::lock_guard lock(bridgeLock);
  if (!ReopenHidInterface() || !hidHandle) return 0;

  uint8_t report[kReportLength] = {};
  report[0] = kWriteRequestId;
  report[1] = deviceAddress;
  report[2] = reg;
  report[3] = static_cast<uint8_t>(count);
  if (count > 0) std::memcpy(report + 4, data, static_cast<size_t>(count));
  trace_message("WriteI2cData : %s ", tarvix::hexGroups(report + 4, static_cast<size_t>(count), " 0x%02X ").c_str());
  if (hidHandle->sendOutputReport(report, kReportLength) < 0) {
    trace_message("WriteI2cData : hid_report_write fail ! ");
    return 0;
  }
  trace_message("WriteI2cData : hid_report_write ok ! ");
  return 1;
}
