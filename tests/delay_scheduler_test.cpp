#include "delay_scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace swipedrag {
namespace {

using namespace std::chrono_literals;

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
  std::this_thread::sleep_for(400ms);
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
  std::this_thread::sleep_for(300ms);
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
    CancelHandle failing = scheduler.schedule(10ms, [] { throw std::runtime_error("no worker to send to"); });
    CancelHandle later = scheduler.schedule(60ms, [&] { later_ran = true; });
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "swipedrag: no worker to send to\n");
  EXPECT_FALSE(later_ran);
}

}  // namespace
}  // namespace swipedrag
