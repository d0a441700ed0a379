// How the real program ends: stop signals that were ignored at start, the
// event source that must never outlive the program, and the moments where a
// stop signal meets the end of the stream or a send in flight.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "../task_stats.h"
#include "e2e_fixture.h"

namespace swipedrag::e2e {
namespace {

using Ending = EndToEnd;

TEST_F(Ending, StopSignalsIgnoredAtStartStayIgnored) {
  Scenario s;
  s.line(BEGIN);
  s.line(update(" 3.00/ 0.00"));
  // The rest of the drag comes after the signals, whatever the machine's
  // speed.
  s.wait_for("signalled");
  s.line(update(" 2.00/ 0.00"));
  const std::size_t end = s.line(END);
  s.wait_for("released");  // the stream stays open until the delay is over
  const RunResult result =
      run(s.content(), {.ignored_signals = {SIGHUP, SIGINT}, .while_running = [&](const Running& running) {
                          ::kill(running.pid, SIGHUP);
                          ::kill(running.pid, SIGINT);
                          running.tell_tool("signalled");
                          EXPECT_TRUE(pointer_reaches(server_->name(), START_X + 5, START_Y, false, 20'000 * MS));
                          running.tell_tool("released");
                        }});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.error_output, "");
  EXPECT_EQ(seen_.moved_x(), 5) << "the drag did not go on after the signals";
  ASSERT_EQ(seen_.releases().size(), 1u);
  ASSERT_GT(result.line_written_ns.size(), end);
  EXPECT_GE(seen_.releases()[0] - result.line_written_ns[end], 600 * MS) << "released by a signal, not the delay";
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
                                   // Once the tool runs, or there would be none to outlive it.
                                   EXPECT_TRUE(wait_until([&] { return !running.tool_pids().empty(); }, 20'000 * MS));
                                   if (c.signal_number != 0) ::kill(running.pid, c.signal_number);
                                 }});
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.signal, c.signal_number);
    ASSERT_NE(result.libinput_pid, 0);
    EXPECT_TRUE(ended_within(result.libinput_pid, 1000 * MS)) << "the tool is still running";
  }
}

// The private signal that carries the end of the stream and fatal stops is
// the program's own: sent by anyone else, with whatever status, it is
// dropped, and the drag goes on.
TEST_F(Ending, OnlyTheProgramItselfEndsItByItsPrivateSignal) {
  Scenario s;
  s.line(BEGIN);
  s.line(update(" 3.00/ 0.00"));
  s.wait_for("sent");
  // Time for a program that took the signal to end by it before the rest.
  s.pause_ms(500);
  s.line(update(" 2.00/ 0.00"));
  const std::size_t end = s.line(END_CANCELLED);
  const RunResult result = run(s.content(), {.while_running = [&](const Running& running) {
                                 // Past start-up: the tool runs only once the end is watched.
                                 EXPECT_TRUE(wait_until([&] { return !running.tool_pids().empty(); }, 20'000 * MS));
                                 ::kill(running.pid, SIGRTMIN);
                                 for (const int status : {0, 101, 128 + SIGTERM}) {
                                   sigval value{};
                                   value.sival_int = status;
                                   ::sigqueue(running.pid, SIGRTMIN, value);
                                 }
                                 running.tell_tool("sent");
                               }});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.error_output, "");
  EXPECT_EQ(seen_.moved_x(), 5) << "the drag did not go on";
  ASSERT_EQ(seen_.releases().size(), 1u);
  ASSERT_GT(result.line_written_ns.size(), end);
  EXPECT_GE(seen_.releases()[0], result.line_written_ns[end]);
}

// Signal sets of /proc/PID/status, as the stand-in noted them.
std::uint64_t noted_signal_set(const std::string& started, const std::string& name) {
  std::istringstream lines(started);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(name + "=")) return std::stoull(line.substr(name.size() + 1), nullptr, 16);
  }
  ADD_FAILURE() << "the stand-in noted no " << name << " in:\n" << started;
  return ~std::uint64_t{0};
}

std::uint64_t bit_of(int signal_number) {
  return std::uint64_t{1} << (signal_number - 1);
}

// The program ignores SIGPIPE and blocks its stop signals; the tool must
// start with neither, so that it ends as it normally would when its reader
// is gone or a stop signal reaches it.
TEST_F(Ending, TheToolStartsWithTheDefaultActionsAndNothingBlocked) {
  const RunResult result = run(BEGIN + "\n" + END_CANCELLED + "\n");
  EXPECT_EQ(result.exit_status, 0);
  const std::uint64_t ignored = noted_signal_set(result.libinput_started, "sig_ignored");
  EXPECT_EQ(ignored & bit_of(SIGPIPE), 0u) << "the tool ignores SIGPIPE";
  // Stop signals are ignored only where they were when the program
  // started, as they were for this test.
  std::uint64_t own_ignored = 0;
  std::istringstream own(read_file("/proc/self/status"));
  for (std::string line; std::getline(own, line);) {
    if (line.starts_with("SigIgn:")) own_ignored = std::stoull(line.substr(7), nullptr, 16);
  }
  const std::uint64_t stop_signals = bit_of(SIGTERM) | bit_of(SIGINT) | bit_of(SIGHUP);
  EXPECT_EQ(ignored & stop_signals, own_ignored & stop_signals);
  EXPECT_EQ(noted_signal_set(result.libinput_started, "sig_blocked"), 0u) << "the tool starts with signals blocked";
}

// Under `nohup`, or from a shell that starts a background job, the terminal's
// hang-up and interrupt are meant for neither the program nor its tool: the
// tool keeps them ignored, or a hang-up would end it and the program with
// it. SIGTERM is how the program ends the tool when its session is left, so
// that one the tool takes as usual.
TEST_F(Ending, TheToolKeepsTheHangUpAndInterruptThatWereIgnoredAtStart) {
  const RunResult result =
      run(BEGIN + "\n" + END_CANCELLED + "\n", {.ignored_signals = {SIGHUP, SIGINT, SIGTERM, SIGPIPE}});
  EXPECT_EQ(result.exit_status, 0);
  const std::uint64_t ignored = noted_signal_set(result.libinput_started, "sig_ignored");
  EXPECT_NE(ignored & bit_of(SIGHUP), 0u) << "the tool takes a hang-up";
  EXPECT_NE(ignored & bit_of(SIGINT), 0u) << "the tool takes an interrupt";
  EXPECT_EQ(ignored & bit_of(SIGTERM), 0u) << "the tool ignores SIGTERM";
  EXPECT_EQ(ignored & bit_of(SIGPIPE), 0u) << "the tool ignores SIGPIPE";
}

// The kernel ends the tool when the program ends only once the child has
// asked for it; a program killed before that, between fork and exec, must
// still leave no tool behind. The preloaded shim stops the child right
// after the fork, so the program is killed in that window every time.
TEST_F(Ending, AProgramKilledBetweenForkAndExecLeavesNoTool) {
  Scenario s;
  s.line(BEGIN);
  s.pause_ms(20000);  // a tool that did start would live on
  const ForkPause fork_pause;
  pid_t child = 0;
  bool ended = false;
  std::string started;
  const RunResult result =
      run(s.content(), {.environment = fork_pause.environment(), .while_running = [&](const Running& running) {
                          const std::optional<pid_t> stopped = fork_pause.stopped_child(20'000 * MS);
                          ASSERT_TRUE(stopped) << "the program never forked, or the child did not stop";
                          child = *stopped;
                          ::kill(running.pid, SIGKILL);
                          // The program is gone when its child has another parent.
                          ASSERT_TRUE(wait_until([&] { return parent_of(child) != running.pid; }, 20'000 * MS));
                          ::kill(child, SIGCONT);
                          ended = ended_within(child, 10'000 * MS);
                          started = read_file(running.dir + "/libinput-started");
                          if (!ended) ::kill(child, SIGKILL);
                        }});
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_NE(child, 0);
  EXPECT_TRUE(ended) << "the child lives on without the program";
  EXPECT_EQ(started, "") << "the child became the tool";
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
      ASSERT_EQ(result.signal, w.signal_number) << "status " << result.exit_status << ", " << result.error_output;
      ASSERT_EQ(result.error_output, "");
      ASSERT_FALSE(seen_.last().left_down) << "left pressed";
    }
  }
}

}  // namespace
}  // namespace swipedrag::e2e
