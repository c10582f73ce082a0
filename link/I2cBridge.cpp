#include "link/I2cBridge.h"

#include <cstring>
#include <mutex>

#include "common/log.h"
#include "common/text.h"
#include "link/HidTransport.h"
#include "platform/usb/HidBackend.h"

namespace tarvix::link {
namespace {

constexpr uint8_t kReadRequestId = 0x09;
constexpr uint8_t kReadReplyId = 0x0A;
constexpr uint8_t kWriteRequestId = 0x0B;
constexpr size_t kReadRequestLength = 4;
constexpr size_t kReportLength = 36;
constexpr int kMaxBridgeBytes = 32;

}  // namespace

bool I2cBridge::ValidTransfer(const void* data, int count) {
  return count >= 0 && count <= kMaxBridgeBytes && (count == 0 || data);
}

bool I2cBridge::Read(uint8_t* data, uint8_t deviceAddress, uint8_t reg, int count) {
  if (!ValidTransfer(data, count)) return false;
  std::lock_guard lock(lock_);
  platform::HidDevice* hid = transport_.Handle();
  if (!hid) return false;

  uint8_t report[kReportLength] = {};
  report[0] = kReadRequestId;
  report[1] = deviceAddress;
  report[2] = reg;
  report[3] = static_cast<uint8_t>(count);
  if (hid->sendOutputReport(report, kReadRequestLength) < 0) {
    trace_message("ReadI2cData : hid_report_write fail ! ");
    return false;
  }
  report[0] = kReadReplyId;
  // A reply shorter than the count leaves the request's own bytes where register data should
  // be: it is no answer.
  const int replied = hid->getInputReport(report, kReportLength);
  if (replied < 0 || replied < count) {
    trace_message("ReadI2cData : hid_report_read fail ! ");
    return false;
  }
  trace_message("ReadI2cData : hid_report_read ok ! ");
  if (count > 0) std::memcpy(data, report, static_cast<size_t>(count));
  trace_message("ReadI2cData : %s ", hexGroups(report, static_cast<size_t>(count), " 0x%02X ").c_str());
  return true;
}

bool I2cBridge::Write(const uint8_t* data, int count, uint8_t deviceAddress, uint8_t reg) {
  if (!ValidTransfer(data, count)) return false;
  std::lock_guard lock(lock_);
  platform::HidDevice* hid = transport_.Handle();
  if (!hid) return false;

  uint8_t report[kReportLength] = {};
  report[0] = kWriteRequestId;
  report[1] = deviceAddress;
  report[2] = reg;
  report[3] = static_cast<uint8_t>(count);
  if (count > 0) std::memcpy(report + 4, data, static_cast<size_t>(count));
  trace_message("WriteI2cData : %s ", hexGroups(report + 4, static_cast<size_t>(count), " 0x%02X ").c_str());
  if (hid->sendOutputReport(report, kReportLength) < 0) {
    trace_message("WriteI2cData : hid_report_write fail ! ");
    return false;
  }
  trace_message("WriteI2cData : hid_report_write ok ! ");
  return true;
}

}  // namespace tarvix::link
