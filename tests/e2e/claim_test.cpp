// One swipedrag per X server: a second start declines, on whichever screen
// of the server DISPLAY names and however many start at the same moment,
// and the claim goes with the connection of the one that holds it; a start
// right after another one ended waits for the server to let go of it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../task_stats.h"
#include "e2e_fixture.h"
#include "orphaned_claim.h"

namespace swipedrag::e2e {
namespace {

std::string idle_for_ms(int ms) {
  Scenario s;
  s.pause_ms(ms);
  return s.content();
}

bool declined(const RunResult& result, const std::string& display_name) {
  return result.exit_status == 0 && result.libinput_started.empty() &&
         result.error_output.find("one runs already on the X display \"" + display_name + "\"; not starting another") !=
             std::string::npos;
}

using Claim = EndToEnd;

TEST_F(Claim, OneRunsPerDisplayAndAKilledOneBlocksNoNextStart) {
  Scenario idle;
  idle.pause_ms(10000);
  RunResult second;
  bool claimed_while_running = false;
  bool waited_for_a_live_owner = false;
  const RunResult first = run(
      idle.content(), {.while_running = [&](const Running& running) {
        ASSERT_TRUE(wait_until([&] { return running.tool_pids().size() == 1; }, 5000 * MS));
        claimed_while_running = display_is_claimed(server_->name());
        second = run_swipedrag(
            server_->name(), short_drag(), {.while_running = [&](const Running& next) {
              // Until it has declined, nothing may wait for the
              // first one's end.
              waited_for_a_live_owner =
                  wait_until([&] { return ended_within(next.pid, 0) || someone_waits_for_the_owner(server_->name()); },
                             20000 * MS) &&
                  !ended_within(next.pid, 0);
            }});
        ::kill(running.pid, SIGKILL);
      }});
  EXPECT_EQ(first.exit_status, 128 + SIGKILL);
  EXPECT_TRUE(claimed_while_running);
  EXPECT_FALSE(waited_for_a_live_owner) << "the second start waited for an owner that runs";
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_NE(second.error_output.find("one runs already on the X display \"" + server_->name() + "\""),
            std::string::npos)
      << second.error_output;
  EXPECT_EQ(second.libinput_started, "") << "the second one opened the touchpad";

  // The server gives the claim up with the connection, however the program
  // ended.
  EXPECT_TRUE(wait_until([&] { return !display_is_claimed(server_->name()); }, 20000 * MS));
  const RunResult third = run(short_drag());
  EXPECT_EQ(third.exit_status, 0);
  EXPECT_EQ(third.error_output, "");
  EXPECT_EQ(seen_.moved_x(), 2);
}

// The touchpad, the core pointer and XTest belong to the server, not to a
// screen: two swipedrags on two screens of one server would each press and
// move for the same swipe.
TEST(ClaimOfTheServer, OneRunsWhicheverScreenDisplayNames) {
  Xvfb server(-1, 2);
  const struct {
    const char* first;
    const char* second;
  } orders[] = {{".0", ".1"}, {".1", ".0"}, {"", ".1"}};
  for (const auto& order : orders) {
    const std::string first_display = server.name() + order.first;
    const std::string second_display = server.name() + order.second;
    SCOPED_TRACE("first on " + first_display + ", then on " + second_display);
    RunResult second;
    const RunResult first =
        run_swipedrag(first_display, idle_for_ms(20000), {.while_running = [&](const Running& running) {
                        ASSERT_TRUE(wait_until([&] { return running.tool_pids().size() == 1; }, 10000 * MS));
                        second = run_swipedrag(second_display, short_drag());
                        ::kill(running.pid, SIGTERM);
                      }});
    EXPECT_EQ(first.exit_status, 128 + SIGTERM) << first.error_output;
    EXPECT_TRUE(declined(second, second_display))
        << "status " << second.exit_status << ", " << second.error_output << ", tool: " << second.libinput_started;
    ASSERT_TRUE(wait_until([&] { return !display_is_claimed(server.name()); }, 20000 * MS));
  }
}

// Programs started side by side, each run by a thread of the test.
struct SideBySide {
  std::mutex mutex;
  std::vector<Running> started;
  std::vector<RunResult> results;
  std::vector<std::thread> threads;

  void start(const std::string& display_name, const std::string& scenario, int count) {
    results.resize(count);
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([this, display_name, scenario, i] {
        results[i] = run_swipedrag(display_name, scenario, {.while_running = [this](const Running& running) {
                                     const std::lock_guard lock(mutex);
                                     started.push_back(running);
                                   }});
      });
    }
  }
  std::vector<Running> programs() {
    const std::lock_guard lock(mutex);
    return started;
  }
  // Stops those still running and waits for every run's end.
  void stop() {
    for (const Running& program : programs()) {
      if (!ended_within(program.pid, 0)) ::kill(program.pid, SIGTERM);
    }
    for (std::thread& thread : threads) thread.join();
    threads.clear();
  }
  ~SideBySide() { stop(); }
};

TEST(ClaimOfTheServer, OfSeveralStartedAtOnceOneRunsAndTheDeclinedLeaveTheClaimWithIt) {
  constexpr int STARTS = 8;
  Xvfb server;
  const int connections_before = server_connections(server.number());
  ServerGrab grab(server.name());
  SideBySide runs;
  runs.start(server.name(), idle_for_ms(25000), STARTS);
  // Every start has connected and waits behind the grab: then they all go
  // on at once.
  const bool all_held =
      wait_until([&] { return server_connections(server.number()) == connections_before + 1 + STARTS; }, 20000 * MS);
  grab.release();
  EXPECT_TRUE(all_held) << "not every start reached the X server: "
                        << server_connections(server.number()) - connections_before - 1 << " of " << STARTS;
  ASSERT_TRUE(wait_until([&] { return runs.programs().size() == std::size_t{STARTS}; }, 20000 * MS));
  const std::vector<Running> programs = runs.programs();

  // Each one either declines and ends, or runs and starts its tool.
  const auto runs_its_tool = [](const Running& p) { return !ended_within(p.pid, 0) && !p.tool_pids().empty(); };
  EXPECT_TRUE(wait_until(
      [&] {
        for (const Running& p : programs) {
          if (!ended_within(p.pid, 0) && !runs_its_tool(p)) return false;
        }
        return true;
      },
      20000 * MS));
  int running = 0;
  for (const Running& p : programs) running += runs_its_tool(p);
  EXPECT_EQ(running, 1) << "of " << STARTS << " started at once";

  // The declined ones left the claim where it was.
  EXPECT_TRUE(display_is_claimed(server.name()));
  const RunResult later = run_swipedrag(server.name(), short_drag());
  EXPECT_TRUE(declined(later, server.name()))
      << "a start after the race: status " << later.exit_status << ", " << later.error_output;

  runs.stop();
  int ended_by_the_stop = 0, declined_starts = 0;
  for (const RunResult& result : runs.results) {
    ended_by_the_stop += result.exit_status == 128 + SIGTERM && !result.libinput_started.empty();
    declined_starts += declined(result, server.name());
  }
  EXPECT_EQ(ended_by_the_stop, 1);
  EXPECT_EQ(declined_starts, STARTS - 1);
}

// Runs the program on `display_name` until its tool has started, then stops
// it with SIGTERM, as a service manager stops a unit: whether it ran.
bool runs_its_tool_until_stopped(const std::string& display_name, RunResult& result) {
  result = run_swipedrag(display_name, idle_for_ms(20000), {.while_running = [](const Running& running) {
                           wait_until([&] { return !running.tool_pids().empty() || ended_within(running.pid, 0); },
                                      20000 * MS);
                           if (!ended_within(running.pid, 0)) ::kill(running.pid, SIGTERM);
                         }});
  return result.exit_status == 128 + SIGTERM && !result.libinput_started.empty();
}

// The server may read the close of the last swipedrag's connection after the
// next one has asked who owns the claim (a restart of the user unit, a fast
// re-login, on a busy server): an owner whose process is gone is waited for.
// One that keeps its connection past the wait still holds the claim.
TEST(ClaimOfTheServer, AClaimWhoseOwnerHasEndedIsWaitedForAndTakenOnceTheServerLetsGo) {
  for (const bool let_go : {true, false}) {
    SCOPED_TRACE(let_go ? "the server lets the claim go" : "the connection lives on");
    Xvfb server;
    OrphanedClaim orphan(server.name());
    ASSERT_TRUE(display_is_claimed(server.name()));
    bool waited = false;
    const RunResult result = run_swipedrag(
        server.name(), idle_for_ms(20000), {.while_running = [&](const Running& running) {
          waited =
              wait_until([&] { return ended_within(running.pid, 0) || someone_waits_for_the_owner(server.name()); },
                         20000 * MS) &&
              !ended_within(running.pid, 0);
          if (!let_go) return;
          orphan.release();
          wait_until([&] { return !running.tool_pids().empty() || ended_within(running.pid, 0); }, 20000 * MS);
          if (!ended_within(running.pid, 0)) ::kill(running.pid, SIGTERM);
        }});
    EXPECT_TRUE(waited) << "it did not wait for the owner that has ended: status " << result.exit_status << ", "
                        << result.error_output;
    if (let_go) {
      EXPECT_EQ(result.exit_status, 128 + SIGTERM) << result.error_output;
      EXPECT_NE(result.libinput_started, "") << "none runs: " << result.error_output;
    } else {
      EXPECT_TRUE(declined(result, server.name()))
          << "status " << result.exit_status << ", " << result.error_output << ", tool: " << result.libinput_started;
    }
  }
}

// The same with the real program on both sides: one killed while its child
// is between fork and exec (the preloaded shim stops it there) leaves its
// connection, and so the claim, in that child until the child goes on.
// Meanwhile a new start finds an owner whose process is gone.
TEST(ClaimOfTheServer, AStartWhileTheEndedOnesChildStillHoldsItsConnectionRunsOnceItIsClosed) {
  Xvfb server;
  const ForkPause fork_pause;
  pid_t child = 0;
  bool waited = false;
  RunResult next;
  const RunResult first = run_swipedrag(
      server.name(), idle_for_ms(20000),
      {.environment = fork_pause.environment(), .while_running = [&](const Running& old) {
         const std::optional<pid_t> stopped = fork_pause.stopped_child(20000 * MS);
         ASSERT_TRUE(stopped) << "it never forked, or the child did not stop";
         child = *stopped;
         ::kill(old.pid, SIGKILL);
         ASSERT_TRUE(wait_until([&] { return parent_of(child) != old.pid; }, 20000 * MS));
         ASSERT_TRUE(display_is_claimed(server.name())) << "the child does not hold the claim";
         next = run_swipedrag(
             server.name(), idle_for_ms(20000), {.while_running = [&](const Running& running) {
               waited = wait_until(
                            [&] { return ended_within(running.pid, 0) || someone_waits_for_the_owner(server.name()); },
                            20000 * MS) &&
                        !ended_within(running.pid, 0);
               // The child goes on, finds its parent gone and ends.
               ::kill(child, SIGCONT);
               wait_until([&] { return !running.tool_pids().empty() || ended_within(running.pid, 0); }, 20000 * MS);
               if (!ended_within(running.pid, 0)) ::kill(running.pid, SIGTERM);
             }});
       }});
  if (child > 0 && !ended_within(child, 0)) {
    ::kill(child, SIGKILL);
  }
  ASSERT_EQ(first.signal, SIGKILL);
  EXPECT_TRUE(waited) << "it did not wait for the owner that has ended: status " << next.exit_status << ", "
                      << next.error_output;
  EXPECT_EQ(next.exit_status, 128 + SIGTERM) << next.error_output;
  EXPECT_NE(next.libinput_started, "") << "none runs after the restart: " << next.error_output;
}

// A restart loop: each start comes right after the last one ended, and each
// runs. tests/e2e/restart_under_load.sh runs it on a machine kept busy.
TEST(ClaimOfTheServer, EachStartRightAfterTheLastOneEndedRuns) {
  constexpr int RESTARTS = 50;
  Xvfb server;
  std::vector<std::string> declined_runs;
  for (int i = 0; i < RESTARTS; ++i) {
    RunResult result;
    if (!runs_its_tool_until_stopped(server.name(), result)) {
      declined_runs.push_back("start " + std::to_string(i + 1) + ": status " + std::to_string(result.exit_status) +
                              ", " + result.error_output);
    }
  }
  EXPECT_TRUE(declined_runs.empty()) << declined_runs.size() << " of " << RESTARTS << " starts did not run:\n"
                                     << testing::PrintToString(declined_runs);
}

}  // namespace
}  // namespace swipedrag::e2e
