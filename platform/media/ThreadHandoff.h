#pragma once
// Makes the hand-over between the UI thread and the media framework's streaming threads
// visible to ThreadSanitizer. The framework synchronises through GLib's own locks, which
// ThreadSanitizer cannot see since the system libraries are not instrumented; without these
// marks every first touch of data prepared on the other side reads as a race. They model
// exactly what the framework guarantees: a state change orders what came before it against
// the streaming threads it starts or stops. Empty outside ThreadSanitizer builds.

namespace tarvix::media {

#if defined(__SANITIZE_THREAD__)
void markHandOff();   // before the other side may run: a state change, a buffer pushed
void markTakeOver();  // after the other side ran: entering a streaming callback, after a stop
#else
inline void markHandOff() {}
inline void markTakeOver() {}
#endif

// Brackets one call from a streaming thread.
struct StreamingEntry {
  StreamingEntry() { markTakeOver(); }
  ~StreamingEntry() { markHandOff(); }
  StreamingEntry(const StreamingEntry&) = delete;
  StreamingEntry& operator=(const StreamingEntry&) = delete;
};

}  // namespace tarvix::media
