// The command channel and the delayed release under load: many producers, a
// main thread that schedules and takes back releases all the time, and a
// scheduler that must sleep when it has nothing to do.

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "command_log.h"
#include "task_stats.h"
#include "xdo_handler.h"

namespace swipedrag {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int PRODUCERS = 6;
constexpr int COMMANDS_PER_PRODUCER = 100'000;

TEST(Stress, ManyProducersLoseNothingAndKeepTheirOrder) {
  auto [sender, receiver] = open_command_channel();
  std::vector<std::thread> producers;
  for (int p = 0; p < PRODUCERS; ++p) {
    producers.emplace_back([p, mine = sender.duplicate()]() mutable {
      for (int i = 0; i < COMMANDS_PER_PRODUCER; ++i) ASSERT_TRUE(mine.send(Move(p, i)));
    });
  }
  sender.close();

  std::vector<int> next(PRODUCERS, 0);
  long received = 0;
  while (const auto command = receiver.receive()) {
    ASSERT_EQ(command->kind, XDoCommand::MoveMouseRelative);
    ASSERT_GE(command->a, 0);
    ASSERT_LT(command->a, PRODUCERS);
    // Exactly the next one of its producer: nothing lost, doubled or swapped.
    ASSERT_EQ(command->b, next[command->a]) << "producer " << command->a;
    ++next[command->a];
    ++received;
  }
  for (std::thread& t : producers) t.join();
  EXPECT_EQ(received, long{PRODUCERS} * COMMANDS_PER_PRODUCER);
}

TEST(Stress, TakenBackReleasesNeverArriveUnlessTheyHadStarted) {
  constexpr int RELEASES = 20'000;
  constexpr int BACKGROUND = 3;
  auto [sender, receiver] = open_command_channel();
  DelayScheduler scheduler;

  // Other producers keep the channel busy meanwhile.
  std::atomic<bool> done{false};
  std::vector<std::thread> background;
  for (int p = 0; p < BACKGROUND; ++p) {
    background.emplace_back([&done, p, mine = sender.duplicate()]() mutable {
      for (int i = 0; !done; ++i) {
        ASSERT_TRUE(mine.send(Move(1000 + p, i)));
        if (i % 64 == 0) std::this_thread::yield();
      }
    });
  }

  // Each release is one of three kinds: kept, taken back long before it is
  // due (must never arrive), or taken back about when it is due (may arrive:
  // the scheduler may already have started it).
  enum Fate { Kept, TakenBackEarly, TakenBackLate };
  std::vector<Fate> fate(RELEASES);
  std::vector<std::atomic<int>> arrived(RELEASES);
  std::mt19937 random(12345);
  std::vector<std::optional<CancelHandle>> late;
  std::vector<CancelHandle> kept;  // destroying a handle cancels, so these live on
  for (int id = 0; id < RELEASES; ++id) {
    fate[id] = static_cast<Fate>(random() % 3);
    // A release tagged with its id in `a` (and 1 in `b`, which a real release
    // never has).
    auto release = [id, mine = sender.duplicate()]() mutable {
      if (!mine.send({XDoCommand::MouseUp, id, 1})) throw std::runtime_error("channel gone");
    };
    const auto delay = fate[id] == TakenBackEarly ? 50ms : std::chrono::microseconds(random() % 300);
    CancelHandle handle = scheduler.schedule(delay, std::move(release));
    if (fate[id] == TakenBackEarly) {
      handle.cancel();
    } else if (fate[id] == TakenBackLate) {
      late.emplace_back(std::move(handle));
      if (late.size() > 8) late.erase(late.begin());  // destroying cancels
    } else {
      kept.push_back(std::move(handle));
    }
    if (id % 16 == 0) std::this_thread::sleep_for(50us);
  }
  late.clear();
  std::this_thread::sleep_for(300ms);  // past every deadline
  done = true;
  for (std::thread& t : background) t.join();
  sender.close();

  std::vector<int> background_next(BACKGROUND, 0);
  int late_arrived = 0;
  while (const auto command = receiver.receive()) {
    if (command->kind == XDoCommand::MoveMouseRelative) {
      ASSERT_EQ(command->b, background_next[command->a - 1000]++);
    } else if (command->b == 1) {
      ++arrived[command->a];
    }
  }
  for (int id = 0; id < RELEASES; ++id) {
    switch (fate[id]) {
      case Kept:
        ASSERT_EQ(arrived[id], 1) << id;
        break;
      case TakenBackEarly:
        ASSERT_EQ(arrived[id], 0) << id;
        break;
      case TakenBackLate:
        ASSERT_LE(arrived[id], 1) << id;
        late_arrived += arrived[id];
        break;
    }
  }
  std::printf("%d releases, %d taken back about when due of which %d had started and arrived\n", RELEASES,
              static_cast<int>(std::count(fate.begin(), fate.end(), TakenBackLate)), late_arrived);
}

long context_switches_of(pid_t thread) {
  return context_switches("/proc/self/task/" + std::to_string(thread));
}

// Waits, with a limit far above what it takes on a busy machine, until the
// thread has switched more than `switches` times and waits off the CPU: it
// has done what woke it and waits again.
bool asleep_after(pid_t thread, long switches) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (context_switches_of(thread) <= switches || !waits_off_the_cpu("/proc/self/task/" + std::to_string(thread))) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(Stress, TheSchedulerSleepsWhenNothingIsDue) {
  DelayScheduler scheduler;
  std::atomic<pid_t> scheduler_thread{0};
  CancelHandle first = scheduler.schedule(1ms, [&] { scheduler_thread = static_cast<pid_t>(::syscall(SYS_gettid)); });
  while (scheduler_thread == 0) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(asleep_after(scheduler_thread, -1));

  const long idle_before = context_switches_of(scheduler_thread);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(context_switches_of(scheduler_thread), idle_before) << "woke up with nothing pending";

  // One far deadline: one wake-up for the new entry, then sleep.
  const long before_the_entry = context_switches_of(scheduler_thread);
  CancelHandle far = scheduler.schedule(60s, [] {});
  ASSERT_TRUE(asleep_after(scheduler_thread, before_the_entry));
  const long pending_before = context_switches_of(scheduler_thread);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(context_switches_of(scheduler_thread), pending_before) << "woke up before the deadline";
}

}  // namespace
}  // namespace swipedrag
