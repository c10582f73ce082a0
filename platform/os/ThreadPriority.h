#pragma once
// A higher scheduling priority for a thread that feeds the sound output, as the sound server's
// own threads have: a thread that must hand over samples every few ms lets the output run dry
// when a busy machine keeps it waiting longer than that. First asked of the kernel (allowed
// to root, or where the user's limits allow it), else of the desktop's realtime kit over the
// system bus, which grants it to desktop users. Any thread.

namespace tarvix::os {

// The nice level the sound's threads ask for: the one sound servers take for their own.
constexpr int kSoundNiceLevel = -11;

// Raises the calling thread to kSoundNiceLevel. Waits at most a fraction of a second for the
// bus; false when neither way was allowed (the thread then goes on as it was).
bool raiseThisThreadForSound();
// Puts the calling thread back at the level it had before it was raised: a thread pool may
// hand it other work next.
void restoreThisThread();

}  // namespace tarvix::os
