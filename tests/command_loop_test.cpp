#include "command_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "command_log.h"

namespace swipedrag {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A hold that no test waits out: whatever comes during it must end it.
constexpr auto FOREVER = std::chrono::hours(1);
constexpr auto PATIENCE = 30s;

// Stands in for the X connection: keeps what was performed, with the time,
// and when the worker waited for the server.
class RecordedOutput final : public PointerOutput {
 public:
  struct Entry {
    PointerCommand command;
    Clock::time_point at;
  };

  int perform(const PointerCommand& command) override {
    std::lock_guard lock(mutex_);
    entries_.push_back({command, Clock::now()});
    changed_.notify_all();
    return command == fail_on ? 7 : 0;
  }
  void wait_until_carried_out() override {
    std::lock_guard lock(mutex_);
    carried_out_at_.push_back(Clock::now());
  }

  // What was performed once there are `count` entries, within PATIENCE.
  std::vector<Entry> after(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, PATIENCE, [&] { return entries_.size() >= count; });
    return entries_;
  }
  Commands commands() {
    std::lock_guard lock(mutex_);
    Commands out;
    for (const Entry& e : entries_) out.push_back(e.command);
    return out;
  }
  std::vector<Clock::time_point> carried_out_at() {
    std::lock_guard lock(mutex_);
    return carried_out_at_;
  }

  PointerCommand fail_on{static_cast<XDoCommand>(0xff), 0, 0};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
  std::vector<Clock::time_point> carried_out_at_;
};

// The loop on a thread of its own, as the worker runs it.
struct Loop {
  explicit Loop(std::chrono::nanoseconds settle) : settle(settle) {}
  ~Loop() { join(); }
  void start() {
    thread = std::thread([this] { end = carry_out_commands(ends.receiver, output, settle); });
  }
  CommandLoopEnd join() {
    if (thread.joinable()) thread.join();
    return end;
  }
  void send(std::initializer_list<PointerCommand> commands) {
    for (const PointerCommand& c : commands) ASSERT_TRUE(ends.sender.send(c));
  }

  std::chrono::nanoseconds settle;
  CommandChannelEnds ends = open_command_channel();
  RecordedOutput output;
  CommandLoopEnd end;
  std::thread thread;
};

TEST(CommandLoop, MotionAfterAPressWaitsForTheHoldAndComesAsOneMove) {
  constexpr auto SETTLE = 60ms;
  Loop loop(SETTLE);
  // Queued before the loop starts, so that all of it is there during the hold.
  loop.send({Move(1, 1), Down(), Move(3, 0), Move(2, -1), Move(0, 4)});
  loop.start();
  const auto performed = loop.output.after(3);
  ASSERT_GE(performed.size(), 3u);
  loop.send({Move(5, 5)});
  loop.ends.sender.close();
  loop.join();
  // Motion before the press is not held; the press waits for nothing.
  EXPECT_EQ(loop.output.commands(), (Commands{Move(1, 1), Down(), Move(5, 3), Move(5, 5)}));
  // The hold counts from the moment the server had carried out the press.
  const auto carried_out = loop.output.carried_out_at();
  ASSERT_EQ(carried_out.size(), 1u);
  EXPECT_LE(performed[1].at, carried_out[0]);
  EXPECT_GE(performed[2].at - carried_out[0], SETTLE);
}

TEST(CommandLoop, AnythingButMotionEndsTheHoldAfterTheHeldMotion) {
  // (what comes during the hold, what is performed after the press)
  const struct {
    const char* name;
    Commands during;
    Commands after_press;
  } cases[] = {
      // A cancel: the release does not wait for the hold, and comes last.
      {"release", {Move(2, 0), Move(2, 1), Up()}, {Move(4, 1), Up()}},
      // A second stroke's press: a hold of its own follows it.
      {"press", {Move(2, 0), Down(), Move(1, 0)}, {Move(2, 0), Down()}},
      // Another button is not held back either.
      {"other button", {Move(0, 3), {XDoCommand::MouseDown, 3, 0}}, {Move(0, 3), {XDoCommand::MouseDown, 3, 0}}},
      // Motion that adds up to nothing sends nothing.
      {"no net motion", {Move(2, 0), Move(-2, 0), Up()}, {Up()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loop loop(FOREVER);
    loop.send({Down()});
    for (const PointerCommand& command : c.during) loop.send({command});
    loop.start();
    loop.output.after(1 + c.after_press.size());
    Commands expected{Down()};
    expected.insert(expected.end(), c.after_press.begin(), c.after_press.end());
    EXPECT_EQ(loop.output.commands(), expected);
    loop.ends.sender.stop_consumer();
    loop.join();
  }
}

TEST(CommandLoop, TheEndOfReceivingSendsTheHeldMotionButAStopDropsIt) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "last producer gone");
    Loop loop(FOREVER);
    loop.send({Down(), Move(3, 3)});
    loop.start();
    loop.output.after(1);
    if (stop) {
      loop.ends.sender.stop_consumer();
    } else {
      loop.ends.sender.close();
    }
    const CommandLoopEnd end = loop.join();
    EXPECT_EQ(loop.output.commands(), stop ? Commands{Down()} : (Commands{Down(), Move(3, 3)}));
    // The button is still pressed: the worker releases it if asked to.
    EXPECT_TRUE(end.left_pressed);
    EXPECT_FALSE(end.failed);
  }
}

TEST(CommandLoop, AFailedCommandEndsTheLoopWithItsCode) {
  Loop loop(FOREVER);
  loop.output.fail_on = Move(4, 0);
  loop.send({Down(), Move(4, 0), Up(), Move(9, 9)});
  loop.start();
  const CommandLoopEnd end = loop.join();
  EXPECT_EQ(end.failed, Move(4, 0));
  EXPECT_EQ(end.code, 7);
  EXPECT_EQ(loop.output.commands(), (Commands{Down(), Move(4, 0)}));
}

TEST(CommandLoop, WithoutAHoldEveryMoveGoesOutAsItCame) {
  Loop loop(0ms);
  loop.send({Down(), Move(1, 0), Move(2, 0), Up()});
  loop.ends.sender.close();
  loop.start();
  const CommandLoopEnd end = loop.join();
  EXPECT_EQ(loop.output.commands(), (Commands{Down(), Move(1, 0), Move(2, 0), Up()}));
  EXPECT_FALSE(end.left_pressed);
}

}  // namespace
}  // namespace swipedrag
