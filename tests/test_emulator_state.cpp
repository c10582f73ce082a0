// What the emulator makes of a state file a person or another process left behind: every
// line it cannot take is named, and no signal beyond the device reaches the capture model.

#include <gtest/gtest.h>

#include "emulator/DeviceState.h"
#include "emulator/EmulatedVideoSource.h"

using tarvix::emu::DeviceState;
using tarvix::emu::SignalState;

namespace {

TEST(EmulatorState, LinesThatCannotBeTakenAreNamedAndKeepTheDefault) {
  struct Case {
    const char* text;
    const char* problem;  // "" when none
  } cases[] = {
      {"signal.width=1280\nsignal.height=720\n", ""},
      {"# comment\n\nunknown-key=1\n", ""},
      {"signal.width=wide\n", "line 1 'signal.width=wide': the value cannot be read; the default "
                              "is used"},
      {"vendor-id=2E4C\nno equals sign\n", "line 2 'no equals sign': not a key=value line; ignored"},
      {"signal.width=65535\nsignal.height=65535\n",
       "signal 65535x65535p60 is beyond what the device delivers (at most 4096x2160, 240 frames "
       "per second); no signal is used instead"},
      {"signal.interlaced=1\nsignal.height=1081\n", "signal 1920x2162i60 is beyond"},
      {"firmware=1 2 3\n", "line 1 'firmware=1 2 3': the value cannot be read"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    const DeviceState s = DeviceState::parse(c.text, &problems);
    if (*c.problem == '\0') {
      EXPECT_TRUE(problems.empty()) << c.text;
    } else {
      ASSERT_EQ(problems.size(), 1u) << c.text;
      EXPECT_EQ(problems[0].rfind(c.problem, 0), 0u) << problems[0];
    }
    EXPECT_TRUE(tarvix::emu::signalDeliverable(s.signal)) << c.text;
  }
}

// A mode of 65535x65535 would make the source render gigabytes of frames.
TEST(EmulatorState, TheCaptureNeverOffersAModeBeyondTheDevice) {
  SignalState huge;
  huge.width = 65535;
  huge.height = 65535;
  auto source = tarvix::emu::EmulatedVideoSource::create(1, huge);
  ASSERT_TRUE(source);
  for (const auto& mode : source->videoCapabilities()) {
    EXPECT_LE(mode.width, tarvix::emu::kMaxSignalWidth);
    EXPECT_LE(mode.height, tarvix::emu::kMaxSignalHeight);
  }
}

}  // namespace
