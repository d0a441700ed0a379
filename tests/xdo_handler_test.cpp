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
constexpr auto PATIENCE = 30s;

struct Handler : testing::Test, RecordedHandler {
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
    EXPECT_EQ(fresh.next_within(DELAY * 3), std::nullopt) << "the taken-back release came";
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
  // Every producer is gone, the delayed release's included.
  EXPECT_TRUE(recorder.ended_within(PATIENCE));
  EXPECT_EQ(queued(), Commands{Down()});
}

TEST(HandlerWithoutWorker, ASendToAStoppedWorkerIsAFatalStop) {
  auto [sender, receiver] = open_command_channel();
  XDoHandler handler(std::move(sender));
  { CommandReceiver gone = std::move(receiver); }
  handler.mouse_up(1);  // sends nothing, so it can not fail
  EXPECT_THROW(handler.mouse_down(1), FatalError);
  EXPECT_THROW(handler.move_mouse_relative(1, 1), FatalError);
}

}  // namespace
}  // namespace swipedrag
