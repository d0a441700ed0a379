#include "delay_scheduler.h"

#include <algorithm>
#include <exception>

#include "fatal.h"

namespace swipedrag {

CancelHandle& CancelHandle::operator=(CancelHandle&& other) noexcept {
  if (this != &other) {
    cancel();
    flag_ = std::move(other.flag_);
  }
  return *this;
}

DelayScheduler::DelayScheduler() : thread_([this] { run(); }) {}

DelayScheduler::~DelayScheduler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  thread_.join();
}

namespace {

// For a heap whose front is the earliest deadline.
template <typename Entry>
bool later(const Entry& a, const Entry& b) {
  return a.deadline > b.deadline;
}

}  // namespace

CancelHandle DelayScheduler::schedule(std::chrono::nanoseconds delay, std::function<void()> callback) {
  auto scheduled = std::make_shared<std::atomic<bool>>(true);
  const auto deadline = std::chrono::steady_clock::now() + delay;
  bool earliest = false;
  {
    std::lock_guard lock(mutex_);
    entries_.push_back({deadline, scheduled, std::move(callback)});
    std::push_heap(entries_.begin(), entries_.end(), later<Entry>);
    earliest = entries_.front().scheduled == scheduled;
  }
  // A later deadline than the one already waited for needs no wake-up.
  if (earliest) changed_.notify_one();
  return CancelHandle(std::move(scheduled));
}

void DelayScheduler::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (entries_.empty()) {
      changed_.wait(lock);
      continue;
    }
    // A copy: the wait lets schedule() in, which moves the entries.
    const auto deadline = entries_.front().deadline;
    if (std::chrono::steady_clock::now() < deadline) {
      changed_.wait_until(lock, deadline);
      continue;
    }
    std::pop_heap(entries_.begin(), entries_.end(), later<Entry>);
    Entry due = std::move(entries_.back());
    entries_.pop_back();
    lock.unlock();
    if (due.scheduled->load(std::memory_order_relaxed)) {
      try {
        due.callback();
      } catch (const std::exception& failure) {
        print_failure(failure.what());
        return;
      }
    }
    due = {};  // drops what the callback owned before the lock is taken again
    lock.lock();
  }
}

}  // namespace swipedrag
