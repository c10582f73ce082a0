/*
 * Turns signals into Qt signals with a pipe. onSignal writes each caught signal's number as one
 * byte into a non-blocking pipe. A QSocketNotifier on the read end calls drain() from the event
 * loop, which emits received() for each byte. A write end already set makes a second object
 * install nothing and stay inactive.
 */
#include "platform/ui/QuitSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>

namespace tarvix::platform {
namespace {

// The write end, read by the async-signal-safe handler.
std::atomic<int> pipeWriteEnd{-1};
int pipeReadEnd = -1;

void onSignal(int signal) {
  // errno is restored so the interrupted code never sees the value write left.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  const int fd = pipeWriteEnd.load();
  // A full pipe already holds a request to end; losing one more changes nothing.
  if (fd >= 0 && ::write(fd, &number, 1) < 0) {
  }
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::initializer_list<int> signalList, QObject* parent) : QObject(parent) {
  int ends[2];
  // Non-blocking: a full pipe fails the handler's write instead of blocking it, and drain's read
  // loop ends once the pipe is empty.
  if (pipeWriteEnd.load() >= 0 || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  pipeReadEnd = ends[0];
  pipeWriteEnd.store(ends[1]);
  for (int signal : signalList) {
    // At most 8 signals fit in signals_ and previous_; further ones are ignored.
    if (count_ == static_cast<int>(std::size(signals_))) break;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Only signals whose handler was installed are counted, so the destructor restores exactly
    // those.
    if (::sigaction(signal, &action, &previous_[count_]) == 0) signals_[count_++] = signal;
  }
  notifier_ = new QSocketNotifier(pipeReadEnd, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { drain(); });
}

QuitSignals::~QuitSignals() {
  if (!notifier_) return;
  for (int i = 0; i < count_; ++i) ::sigaction(signals_[i], &previous_[i], nullptr);
  // The handler's end becomes -1 before it is closed, so a signal arriving later writes nothing.
  const int writeEnd = pipeWriteEnd.exchange(-1);
  ::close(writeEnd);
  ::close(pipeReadEnd);
  pipeReadEnd = -1;
}

void QuitSignals::drain() {
  unsigned char numbers[16];
  ssize_t n;
  while ((n = ::read(pipeReadEnd, numbers, sizeof numbers)) > 0)
    for (ssize_t i = 0; i < n; ++i) emit received(numbers[i]);
}

}  // namespace tarvix::platform
