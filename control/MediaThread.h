#pragma once
// One thread that runs media graph work (building, starting, stopping and tearing down the
// graphs of the connections that share it) in the order it was asked for, so that the thread
// asking never waits on a graph: a device whose open hangs in its driver, or a pipeline that
// takes its time to stop, holds this thread and nothing else. Order matters across
// connections too: a device's old graphs are gone before its next open builds new ones.
//
// Jobs may be posted from any thread. The destructor runs what is still queued, then joins:
// whoever owns the thread waits for the last teardown only when it goes away itself.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class MediaThread {
 public:
  MediaThread();
  ~MediaThread();
  MediaThread(const MediaThread&) = delete;
  MediaThread& operator=(const MediaThread&) = delete;

  // Queues `job`; returns at once.
  void post(std::function<void()> job);
  // Runs `job` there after everything queued before it, and returns once it has run. Never on
  // the media thread itself.
  void run(std::function<void()> job);
  // Whether the caller is the media thread.
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool ending_ = false;
  std::thread thread_;  // last: started once the queue exists
};
