#include "control/MediaThread.h"

#include <future>
#include <pthread.h>

#include "platform/media/MediaRuntime.h"

namespace {

// The media framework sets the process's environment up when it starts. On the media thread
// that would change the environment under another thread reading it (a program being started,
// a getenv), so it starts on the thread that makes the media thread.
std::thread startAfterRuntime(std::function<void()> loop) {
  tarvix::media::ensureMediaRuntime();
  return std::thread(std::move(loop));
}

}  // namespace

MediaThread::MediaThread() : thread_(startAfterRuntime([this] { loop(); })) {}

MediaThread::~MediaThread() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void MediaThread::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void MediaThread::run(std::function<void()> job) {
  if (isCurrent()) return job();
  std::promise<void> done;
  post([&] {
    job();
    done.set_value();
  });
  done.get_future().wait();
}

void MediaThread::loop() {
  // Named so that a stack dump or top tells it from the streaming threads.
  pthread_setname_np(pthread_self(), "tarvix-media");
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // ending, and everything asked for has run
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}
