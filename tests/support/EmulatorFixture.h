#pragma once
// An in-memory emulator installed under the platform seams for the length of a test, and a
// connection bound straight to one of its devices (the HID step of the open, without discovery).

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "control/MyUVCControl.h"
#include "emulator/Emulator.h"
#include "support/TempDir.h"

namespace tarvix::test {

class EmulatorTest : public ::testing::Test {
 protected:
  // Each test keeps its update journals in a folder of its own: an update one test leaves
  // unfinished must not speak in another.
  void SetUp() override {
    const char* state = std::getenv("XDG_STATE_HOME");
    savedState_ = state ? std::optional<std::string>(state) : std::nullopt;
    ::setenv("XDG_STATE_HOME", stateHome_.path().c_str(), 1);
    emulator.install();
  }
  void TearDown() override {
    setLogObserver(nullptr);
    emulator.uninstall();
    if (savedState_) ::setenv("XDG_STATE_HOME", savedState_->c_str(), 1);
    else ::unsetenv("XDG_STATE_HOME");
  }

  // A connection bound to the ordinal-th HID interface of vid/pid, as the open leaves it.
  std::unique_ptr<MyUVCControl> bind(int ordinal = 0, int vid = 0x2E4C, int pid = 0x0151) {
    auto c = std::make_unique<MyUVCControl>();
    c->SetOpen(true);
    EXPECT_TRUE(c->FindHidInterface(vid, pid, ordinal));
    return c;
  }

  std::shared_ptr<emu::EmulatedDevice> dev(int number = 1) { return emulator.device(number); }

  // Output reports the device received since the last clear (input requests left out).
  std::vector<std::vector<uint8_t>> sentReports(int number = 1) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& r : dev(number)->traffic().reports)
      if (r.kind != emu::ReportKind::Input) out.push_back(r.bytes);
    return out;
  }

  // Every log and trace line from now on.
  void captureLines() {
    setLogObserver([this](LogKind, std::string_view line) {
      std::lock_guard lock(linesMutex);
      lines.emplace_back(line);
    });
  }
  bool sawLine(const std::string& text) {
    std::lock_guard lock(linesMutex);
    for (const auto& l : lines)
      if (l == "[TARVIX] " + text + "\n" || l == text) return true;
    return false;
  }

  TempDir stateHome_{"tarvix-state"};
  std::optional<std::string> savedState_;
  emu::Emulator emulator;
  std::mutex linesMutex;
  std::vector<std::string> lines;
};

}  // namespace tarvix::test
