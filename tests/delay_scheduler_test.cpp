#include "delay_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace swipedrag {
namespace {

using namespace std::chrono_literals;

// Whether `done` holds within a limit far above what any callback here takes
// on a busy machine: the tests wait for what they check, not for a time.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(DelayScheduler, RunsCallbacksByDeadlineOnItsOwnThread) {
  DelayScheduler scheduler;
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> on_caller_thread{0};
  const auto caller = std::this_thread::get_id();
  auto record = [&](int n) {
    return [&, n] {
      if (std::this_thread::get_id() == caller) ++on_caller_thread;
      std::lock_guard lock(mutex);
      order.push_back(n);
    };
  };
  CancelHandle late = scheduler.schedule(120ms, record(3));
  CancelHandle early = scheduler.schedule(20ms, record(1));
  CancelHandle middle = scheduler.schedule(70ms, record(2));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return order.size() == 3;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(on_caller_thread, 0);
  // Cancelling after the run has no effect.
  late.cancel();
}

TEST(DelayScheduler, SkipsCancelledCallbacks) {
  DelayScheduler scheduler;
  std::atomic<int> runs{0};
  CancelHandle cancelled = scheduler.schedule(30ms, [&] { runs += 1; });
  cancelled.cancel();
  {
    CancelHandle dropped = scheduler.schedule(30ms, [&] { runs += 10; });
  }
  CancelHandle kept = scheduler.schedule(60ms, [&] { runs += 100; });
  // The cancelled ones were due first: had they run, they would have run by
  // now.
  ASSERT_TRUE(eventually([&] { return runs >= 100; }));
  EXPECT_EQ(runs, 100);
}

TEST(DelayScheduler, StoppingDropsWhatHasNotRun) {
  auto owned = std::make_shared<int>(0);
  std::atomic<bool> ran{false};
  std::optional<CancelHandle> handle;
  {
    DelayScheduler scheduler;
    handle.emplace(scheduler.schedule(10s, [&ran, owned] { ran = true; }));
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(owned.use_count(), 1) << "the dropped callback still holds what it owns";
}

TEST(DelayScheduler, AFailingCallbackEndsItsThreadWithAMessage) {
  testing::internal::CaptureStderr();
  std::atomic<bool> later_ran{false};
  {
    DelayScheduler scheduler;
    std::atomic<bool> failed{false};
    CancelHandle failing = scheduler.schedule(10ms, [&] {
      failed = true;
      throw std::runtime_error("no worker to send to");
    });
    CancelHandle later = scheduler.schedule(60ms, [&] { later_ran = true; });
    ASSERT_TRUE(eventually([&] { return failed.load(); }));
    // Past the later one's deadline: its thread has ended, so it never runs.
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "swipedrag: no worker to send to\n");
  EXPECT_FALSE(later_ran);
}

}  // namespace
}  // namespace swipedrag
