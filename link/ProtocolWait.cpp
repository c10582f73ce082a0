/*
 * Routes every protocol wait through one process-wide function pointer, which is the real sleep
 * unless a replacement is installed.
 */
#include "link/ProtocolWait.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tarvix::link {
namespace {

void realSleep(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// This is atomic so that a replacement stored on one thread is seen whole by waiters on other
// threads.
std::atomic<ProtocolWaitFunction> waitFunction{&realSleep};

}  // namespace

void protocolWait(int milliseconds) { waitFunction.load(std::memory_order_acquire)(milliseconds); }

void setProtocolWait(ProtocolWaitFunction wait) {
  waitFunction.store(wait ? wait : &realSleep, std::memory_order_release);
}

}  // namespace tarvix::link
