#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace swipedrag {

// Shares a flag with its scheduled entry; the scheduler reads the flag just
// before it would run the callback. Cancelling (also done when the handle is
// destroyed) after the callback has run has no effect.
class CancelHandle {
 public:
  explicit CancelHandle(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  CancelHandle(CancelHandle&& other) noexcept = default;
  CancelHandle& operator=(CancelHandle&& other) noexcept;
  ~CancelHandle() { cancel(); }

  void cancel() {
    if (flag_) flag_->store(false, std::memory_order_relaxed);
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Runs each callback once, on its own thread, no earlier than its delay after
// it was scheduled. The thread sleeps until the earliest deadline or a new
// entry, never longer or shorter. A callback that throws ends the thread with
// its message. Destroying the scheduler stops the thread and drops whatever
// has not run.
class DelayScheduler {
 public:
  DelayScheduler();
  DelayScheduler(const DelayScheduler&) = delete;
  DelayScheduler& operator=(const DelayScheduler&) = delete;
  ~DelayScheduler();

  CancelHandle schedule(std::chrono::nanoseconds delay, std::function<void()> callback);

 private:
  struct Entry {
    std::chrono::steady_clock::time_point deadline;
    std::shared_ptr<std::atomic<bool>> scheduled;
    std::function<void()> callback;
  };

  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;  // a heap, earliest deadline in front
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is in place
};

}  // namespace swipedrag
