#include "xdo_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "command_log.h"
#include "fatal.h"

namespace swipedrag {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough that the test's own calls always come first, short enough to
// wait for.
constexpr auto DELAY = 150ms;
// Far beyond DELAY: a release that has not come by then is not coming.
constexpr auto PATIENCE = 2s;

struct Handler : testing::Test, RecordedHandler {
  std::optional<PointerCommand> next_within(std::chrono::nanoseconds timeout) { return receiver.receive_for(timeout); }
  void expect_state(bool pending, bool down) {
    EXPECT_EQ(handler.release_guard.has_value(), pending);
    EXPECT_EQ(handler.button_down, down);
  }
};

TEST_F(Handler, ReleasesOnlyWhatItPressed) {
  handler.mouse_up(1);
  EXPECT_EQ(queued(), Commands{});
  expect_state(false, false);

  handler.mouse_down(1);
  expect_state(false, true);
  handler.mouse_up(1);
  handler.mouse_up(1);
  EXPECT_EQ(queued(), (Commands{Down(), Up()}));
  expect_state(false, false);

  handler.move_mouse_relative(3, -4);
  EXPECT_EQ(queued(), Commands{Move(3, -4)});
  expect_state(false, false);
}

TEST_F(Handler, ReleasesAfterTheDelay) {
  handler.mouse_down(1);
  const auto scheduled = Clock::now();
  handler.mouse_up_delay(1, DELAY);
  EXPECT_EQ(queued(), Commands{Down()});
  expect_state(true, false);

  const auto release = next_within(PATIENCE);
  const auto arrived = Clock::now();
  EXPECT_EQ(release, Up());
  EXPECT_GE(arrived - scheduled, DELAY);
  // The spent release still counts as pending: one more release, then none.
  expect_state(true, false);
  handler.mouse_up(1);
  handler.mouse_up(1);
  EXPECT_EQ(queued(), Commands{Up()});
  expect_state(false, false);
}

TEST_F(Handler, EveryOtherOperationTakesThePendingReleaseBack) {
  // (operation after the delayed release, what it queues, button_down after)
  const struct {
    const char* name;
    void (*operation)(XDoHandler&);
    Commands queued;
    bool down;
  } cases[] = {
      {"mouse_down", [](XDoHandler& h) { h.mouse_down(1); }, {Down()}, true},
      {"move", [](XDoHandler& h) { h.move_mouse_relative(5, 0); }, {Move(5, 0)}, true},
      {"mouse_up", [](XDoHandler& h) { h.mouse_up(1); }, {Up()}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordedHandler fresh;
    fresh.handler.mouse_down(1);
    fresh.handler.mouse_up_delay(1, DELAY);
    c.operation(fresh.handler);
    Commands expected{Down()};
    expected.insert(expected.end(), c.queued.begin(), c.queued.end());
    EXPECT_EQ(fresh.queued(), expected);
    EXPECT_FALSE(fresh.handler.release_guard.has_value());
    EXPECT_EQ(fresh.handler.button_down, c.down);
    EXPECT_EQ(fresh.receiver.receive_for(DELAY * 3), std::nullopt) << "the taken-back release came";
    // Held means a later release is sent; idle means it is not.
    fresh.handler.mouse_up(1);
    EXPECT_EQ(fresh.queued(), c.down ? Commands{Up()} : Commands{});
  }
}

TEST_F(Handler, ASecondDelayedReleaseReplacesTheFirst) {
  handler.mouse_down(1);
  handler.mouse_up_delay(1, DELAY);
  handler.mouse_up_delay(1, DELAY);
  EXPECT_EQ(queued(), Commands{Down()});
  EXPECT_EQ(next_within(PATIENCE), Up());
  EXPECT_EQ(next_within(DELAY * 3), std::nullopt);
}

TEST_F(Handler, ReleasingItDropsADelayedReleaseThatHasNotRun) {
  auto handler_in_scope = std::make_unique<XDoHandler>(std::move(handler));
  handler_in_scope->mouse_down(1);
  handler_in_scope->mouse_up_delay(1, DELAY);
  handler_in_scope.reset();
  EXPECT_EQ(queued(), Commands{Down()});
  // Every producer is gone, the delayed release's included.
  EXPECT_EQ(next_within(PATIENCE), std::nullopt);
}

TEST_F(Handler, ASendToAStoppedWorkerIsAFatalStop) {
  { CommandReceiver gone = std::move(receiver); }
  handler.mouse_up(1);  // sends nothing, so it can not fail
  EXPECT_THROW(handler.mouse_down(1), FatalError);
  EXPECT_THROW(handler.move_mouse_relative(1, 1), FatalError);
}

// ---------------------------------------------------------------------------

TEST(CommandChannel, KeepsTheOrderOfAllProducers) {
  auto [sender, receiver] = open_command_channel();
  CommandSender copy = sender.duplicate();
  ASSERT_TRUE(sender.send(Move(1, 0)));
  ASSERT_TRUE(copy.send(Move(2, 0)));
  ASSERT_TRUE(sender.send(Move(3, 0)));
  sender.close();
  EXPECT_EQ(receiver.receive(), Move(1, 0));
  ASSERT_TRUE(copy.send(Move(4, 0)));  // a duplicate outlives the original
  { CommandSender last = std::move(copy); }
  EXPECT_EQ(queued_now(receiver), (Commands{Move(2, 0), Move(3, 0), Move(4, 0)}));
  // Empty with every producer gone: receiving fails at once instead of waiting.
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(CommandChannel, GrowsWithoutLosingOrder) {
  auto [sender, receiver] = open_command_channel();
  // Move the ring's head first, so that growing has to unroll a wrapped ring.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(sender.send(Move(i, 0)));
  for (int i = 0; i < 40; ++i) ASSERT_EQ(receiver.receive(), Move(i, 0));
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(sender.send(Move(i, -i)));
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(receiver.receive(), Move(i, -i));
}

TEST(CommandChannel, SendingFailsOnceTheConsumerIsGone) {
  auto ends = open_command_channel();
  CommandSender copy = ends.sender.duplicate();
  { CommandReceiver gone = std::move(ends.receiver); }
  EXPECT_FALSE(ends.sender.send(Up()));
  EXPECT_FALSE(copy.send(Up()));
}

TEST(CommandChannel, AWaitingReceiverWakesForASendAndForTheLastProducerLeaving) {
  auto [sender, receiver] = open_command_channel();
  std::thread producer([sender = std::move(sender)]() mutable {
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(sender.send(Down()));
    std::this_thread::sleep_for(50ms);
  });
  EXPECT_EQ(receiver.receive(), Down());
  EXPECT_EQ(receiver.receive(), std::nullopt);
  producer.join();
}

// ---------------------------------------------------------------------------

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
