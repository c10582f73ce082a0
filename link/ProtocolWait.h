#pragma once
// The waits that belong to the device protocol: the settle time after a sector erase command,
// the interval between erase status polls, the EDID memory's write time, the audio path's
// settle time after a new audio input. The device needs
// them; tests and benchmarks against the emulator, whose flash and memories need none, replace
// them so a run does not take minutes.

namespace tarvix::link {

constexpr int kEraseSettleMs = 100;
constexpr int kErasePollIntervalMs = 100;
constexpr int kEdidWriteSettleMs = 10;
constexpr int kAudioInputSettleMs = 500;

// Waits `milliseconds` with the function in force. Any thread.
void protocolWait(int milliseconds);

using ProtocolWaitFunction = void (*)(int milliseconds);
// Replaces the wait process-wide; nullptr restores the real sleep.
void setProtocolWait(ProtocolWaitFunction wait);

}  // namespace tarvix::link
