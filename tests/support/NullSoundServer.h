#pragma once
// A sound server of the test's own: PulseAudio with one null sink (a sound card that plays
// into nothing at the pace of the system clock), in a private folder, with PULSE_SERVER
// pointing at it until destruction, which stops the server and restores the variable.
// Works as root too (CI), where the server warns but runs. started() is false, with why(),
// when no server could be started (pulseaudio not installed).

#include <string>
#include <sys/types.h>

#include "support/TempDir.h"

namespace tarvix::test {

class NullSoundServer {
 public:
  NullSoundServer();
  ~NullSoundServer();
  NullSoundServer(const NullSoundServer&) = delete;
  NullSoundServer& operator=(const NullSoundServer&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& why() const { return why_; }
  // The server address, as PULSE_SERVER takes it.
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
  std::string why_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace tarvix::test
