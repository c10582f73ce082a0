#pragma once
// Diagnostic output. Every line goes to standard error with one write(2), so lines from
// different threads never interleave.

#include <functional>
#include <string>
#include <string_view>

// "[TARVIX] " + message + "\n". The message is formatted into a buffer that grows to fit,
// so long messages are never cut or overflowed.
void log_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The verbose level: the same line, emitted only when TARVIX_TRACE=1 in the environment.
void trace_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Texts that go to the debug output as they stand, without prefix or added line feed.
void debug_output(std::string_view text);

namespace tarvix {

enum class LogKind { Log, Trace, Raw };

// Whether log lines and direct texts reach standard error (they do unless a program turns
// them off, as tarvixctl does without --verbose). Observers see every line either way.
void setDiagnosticsShown(bool shown);
bool diagnosticsShown();

// Reads TARVIX_TRACE again (tests change it at run time).
void refreshTraceSetting();
bool traceEnabled();

// Observes every line, trace lines included whether emitted or not (tests read the
// system's texts through it). Called on the writer's thread; the observer must be
// thread-safe. Install with nullptr to remove.
using LogObserver = std::function<void(LogKind kind, std::string_view line)>;
void setLogObserver(LogObserver observer);

}  // namespace tarvix
