/*
 * Writes diagnostic lines to standard error and hands each one to an optional observer installed
 * by tests or programs. Formatted lines get a "[TARVIX] " prefix and a line feed; raw texts are
 * passed as they stand. Three switches decide where a line goes: the diagnostics flag gates
 * standard error for log and raw texts, TARVIX_TRACE gates trace lines, and the observer receives
 * every kind whatever those say. Shared state is read with atomics, and the observer is only
 * called under its mutex.
 */
#include "common/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "common/TerminalText.h"

namespace tarvix {

namespace {

std::mutex observerMutex;
LogObserver observer;
// Stored only after the observer itself is assigned, under the mutex, so a reader that sees true
// and then takes the lock finds the current observer.
bool observerSet = false;  // read without the lock only as a hint; checked again under it
int traceSetting = -1;     // -1 unread, 0 off, 1 on
bool gDiagnosticsShown = true;

constexpr char kPrefix[] = "[TARVIX] ";

void writeRaw(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Lines carry device and file text: on a terminal it is shown, not obeyed.
void writeAll(const char* data, size_t size) {
  // Decided once on first use: if standard error is redirected later, later lines still follow the
  // first answer.
  static const bool terminal = ::isatty(STDERR_FILENO) != 0;
  if (!terminal) return writeRaw(data, size);
  const std::string safe = escapeControls({data, size});
  writeRaw(safe.data(), safe.size());
}

// Formats prefix + message + "\n" into a stack buffer, or a heap one when it does not fit.
std::string formatLine(const char* format, va_list args) {
  char stackBuf[2048];
  va_list copy;
  // vsnprintf consumes args, so the copy is kept for the second, larger pass.
  va_copy(copy, args);
  constexpr size_t prefixLen = sizeof(kPrefix) - 1;
  std::memcpy(stackBuf, kPrefix, prefixLen);
  // n is the full message length even when it did not fit: a 3000-character message gives n =
  // 3000, more than the 2039 bytes left after the 9-byte prefix.
  int n = std::vsnprintf(stackBuf + prefixLen, sizeof(stackBuf) - prefixLen, format, args);
  std::string line;
  // A format error leaves the line as the prefix alone, which still gets its line feed.
  if (n < 0) {
    va_end(copy);
    line.assign(kPrefix);
  } else if (static_cast<size_t>(n) < sizeof(stackBuf) - prefixLen) {
    va_end(copy);
    line.assign(stackBuf, prefixLen + static_cast<size_t>(n));
  } else {
    line.assign(kPrefix);
    // For n = 3000 the string grows to 3010 so vsnprintf has room for its terminator, then is cut
    // back to 3009 before the line feed is added.
    line.resize(prefixLen + static_cast<size_t>(n) + 1);
    std::vsnprintf(line.data() + prefixLen, static_cast<size_t>(n) + 1, format, copy);
    va_end(copy);
    line.resize(prefixLen + static_cast<size_t>(n));
  }
  line.push_back('\n');
  return line;
}

void notify(LogKind kind, std::string_view line) {
  // Skips the lock when no observer is installed; the observer is checked again under the lock
  // because it may have been removed in between.
  if (!__atomic_load_n(&observerSet, __ATOMIC_ACQUIRE)) return;
  std::lock_guard lock(observerMutex);
  if (observer) observer(kind, line);
}

}  // namespace

void refreshTraceSetting() {
  const char* v = std::getenv("TARVIX_TRACE");
  // Only the exact value "1" turns tracing on; "true", "10" or an unset variable all give 0.
  __atomic_store_n(&traceSetting, (v && std::strcmp(v, "1") == 0) ? 1 : 0, __ATOMIC_RELEASE);
}

bool traceEnabled() {
  int s = __atomic_load_n(&traceSetting, __ATOMIC_ACQUIRE);
  // -1 means the environment has not been read yet, so the first call reads it.
  if (s < 0) {
    refreshTraceSetting();
    s = __atomic_load_n(&traceSetting, __ATOMIC_ACQUIRE);
  }
  return s == 1;
}

void setDiagnosticsShown(bool shown) {
  __atomic_store_n(&gDiagnosticsShown, shown, __ATOMIC_RELEASE);
}

bool diagnosticsShown() { return __atomic_load_n(&gDiagnosticsShown, __ATOMIC_ACQUIRE); }

void setLogObserver(LogObserver o) {
  std::lock_guard lock(observerMutex);
  observer = std::move(o);
  __atomic_store_n(&observerSet, observer != nullptr, __ATOMIC_RELEASE);
}

}  // namespace tarvix

void log_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The line is formatted even when diagnostics are hidden, because the observer still receives
  // it.
  std::string line = tarvix::formatLine(format, args);
  va_end(args);
  if (tarvix::diagnosticsShown()) tarvix::writeAll(line.data(), line.size());
  tarvix::notify(tarvix::LogKind::Log, line);
}

void trace_message(const char* format, ...) {
  bool emit = tarvix::traceEnabled();
  // Formatting is skipped only when neither standard error nor an observer would receive the line.
  if (!emit && !__atomic_load_n(&tarvix::observerSet, __ATOMIC_ACQUIRE)) return;
  va_list args;
  va_start(args, format);
  std::string line = tarvix::formatLine(format, args);
  va_end(args);
  if (emit) tarvix::writeAll(line.data(), line.size());
  tarvix::notify(tarvix::LogKind::Trace, line);
}

void debug_output(std::string_view text) {
  if (tarvix::diagnosticsShown()) tarvix::writeAll(text.data(), text.size());
  tarvix::notify(tarvix::LogKind::Raw, text);
}
