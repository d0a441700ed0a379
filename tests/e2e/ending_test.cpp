// How the real program ends: stop signals that were ignored at start, the
// event source that must never outlive the program, and the moments where a
// stop signal meets the end of the stream or a send in flight.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <random>
#include <string>

#include "e2e_fixture.h"

namespace swipedrag::e2e {
namespace {

using Ending = EndToEnd;

TEST_F(Ending, StopSignalsIgnoredAtStartStayIgnored) {
  Scenario s;
  s.line(BEGIN);
  s.line(update(" 3.00/ 0.00"));
  s.pause_ms(400);
  s.line(update(" 2.00/ 0.00"));
  const std::size_t end = s.line(END);
  s.pause_ms(900);  // past the delay, so the release comes before the end
  std::int64_t signalled = 0;
  const RunResult result =
      run(s.content(), {.ignored_signals = {SIGHUP, SIGINT}, .while_running = [&](const Running& running) {
                          const pid_t pid = running.pid;
                          ::usleep(200'000);
                          ::kill(pid, SIGHUP);
                          ::kill(pid, SIGINT);
                          signalled = monotonic_ns();
                        }});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.error_output, "");
  EXPECT_EQ(seen_.moved_x(), 5) << "the drag did not go on after the signals";
  ASSERT_EQ(seen_.releases().size(), 1u);
  ASSERT_GT(result.line_written_ns.size(), end);
  EXPECT_GE(seen_.releases()[0] - result.line_written_ns[end], 600 * MS) << "released by a signal, not the delay";
  EXPECT_GT(seen_.releases()[0], signalled);
}

TEST_F(Ending, TheToolNeverOutlivesTheProgram) {
  const struct {
    const char* name;
    std::string last_line;  // empty for none
    int signal_number;      // 0 for none
    int status;
  } cases[] = {
      {"SIGTERM", "", SIGTERM, 128 + SIGTERM},
      {"SIGKILL", "", SIGKILL, 128 + SIGKILL},
      {"a fatal stop", update(" abc/ 1.00"), 0, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.line(BEGIN);
    s.line(update(" 3.00/ 0.00"));
    if (!c.last_line.empty()) s.line(c.last_line);
    // The stand-in sleeps here: nothing would make it notice on its own
    // that its reader is gone.
    s.pause_ms(8000);
    const RunResult result = run(s.content(), {.while_running = [&](const Running& running) {
                                   const pid_t pid = running.pid;
                                   ::usleep(300'000);
                                   if (c.signal_number != 0) ::kill(pid, c.signal_number);
                                 }});
    EXPECT_EQ(result.exit_status, c.status);
    ASSERT_NE(result.libinput_pid, 0);
    EXPECT_TRUE(ended_within(result.libinput_pid, 1000 * MS)) << "the tool is still running";
  }
}

// Not timed: each run aims a stop signal at a moment where two ways of
// ending meet, and the outcome must be the same every time.
TEST_F(Ending, AStopSignalAlwaysEndsByTheSignalAfterReleasing) {
  std::mt19937 random(2024);
  // SIGTERM while update lines stream in as fast as the pipe takes them:
  // the main thread is always about to send when the worker stops.
  Scenario flood;
  flood.line(BEGIN);
  flood.line("@repeat 2000000");
  flood.line(update(" 1.50/ 0.00"));
  flood.line("@end");
  // Ctrl+C, or a terminal closing, reaches the tool too, which ends the
  // stream at the same moment.
  Scenario held;
  held.line(BEGIN);
  held.line(update(" 3.00/ 0.00"));
  held.pause_ms(8000);
  const struct {
    const char* name;
    const Scenario& scenario;
    int signal_number;
    bool whole_group;
  } windows[] = {
      {"SIGTERM during a flood of updates", flood, SIGTERM, false},
      {"SIGINT to the tool and the program", held, SIGINT, true},
      {"SIGHUP to the tool and the program", held, SIGHUP, true},
  };
  for (const auto& w : windows) {
    for (int run_number = 0; run_number < 25; ++run_number) {
      SCOPED_TRACE(std::string(w.name) + ", run " + std::to_string(run_number));
      const int wait_us = 20'000 + static_cast<int>(random() % 150'000);
      const RunResult result =
          run(w.scenario.content(), {.own_process_group = w.whole_group, .while_running = [&](const Running& running) {
                                       const pid_t pid = running.pid;
                                       ::usleep(wait_us);
                                       ::kill(w.whole_group ? -pid : pid, w.signal_number);
                                     }});
      ASSERT_EQ(result.exit_status, 128 + w.signal_number) << result.error_output;
      ASSERT_EQ(result.error_output, "");
      ASSERT_FALSE(seen_.last().left_down) << "left pressed";
    }
  }
}

}  // namespace
}  // namespace swipedrag::e2e
