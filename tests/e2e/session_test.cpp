// How the program lives in a desktop session: one per X display, ended with
// its X server, reading the touchpad only while its login session is the
// active one, quiet while nothing happens, and not at all under Wayland.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e_fixture.h"
#include "logind_bus.h"

namespace swipedrag::e2e {
namespace {

bool eventually(const std::function<bool()>& done, std::int64_t limit_ns) {
  const std::int64_t deadline = monotonic_ns() + limit_ns;
  while (!done()) {
    if (monotonic_ns() > deadline) return false;
    ::usleep(5000);
  }
  return true;
}

// A drag that the cancelled end lets go at once.
std::string short_drag() {
  Scenario s;
  s.line(BEGIN);
  s.line(update(" 2.00/ 0.00"));
  s.line(END_CANCELLED);
  return s.content();
}

using Session = EndToEnd;

TEST_F(Session, TheTouchpadIsReadOnlyWhileItsLoginSessionIsTheActiveOne) {
  const struct {
    const char* name;
    std::vector<std::string> environment;
  } ways[] = {
      {"the session in XDG_SESSION_ID", {"XDG_SESSION_ID=4"}},
      // As where the user manager starts the autostart entries.
      {"the user's graphical session, without XDG_SESSION_ID", {}},
  };
  // What each tool that the program starts plays: a drag that still goes on
  // when the session stops being the active one.
  Scenario s;
  s.line(BEGIN);
  s.line(update(" 3.00/ 0.00"));
  s.pause_ms(2500);
  s.line(END_CANCELLED);
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    StandInLogind logind("4", true);
    std::vector<std::string> environment = way.environment;
    environment.push_back(logind.bus_environment());
    std::int64_t left = 0, back = 0;
    bool first_tool_ended = false;
    std::size_t tools_while_away = 0;
    const RunResult result =
        run(s.content(), {.environment = environment, .while_running = [&](const Running& running) {
                            ASSERT_TRUE(eventually([&] { return running.tool_pids().size() == 1; }, 5000 * MS));
                            ::usleep(400'000);  // the press and the move are through
                            logind.set_active(false);
                            left = monotonic_ns();
                            first_tool_ended = ended_within(running.tool_pids()[0], 1000 * MS);
                            ::usleep(300'000);
                            tools_while_away = running.tool_pids().size();
                            logind.set_active(true);
                            back = monotonic_ns();
                          }});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.error_output, "");
    EXPECT_TRUE(first_tool_ended) << "the tool still reads the touchpad for a session that is not active";
    EXPECT_EQ(tools_while_away, 1u) << "a tool was started while the session was not active";
    EXPECT_EQ(result.libinput_pids.size(), 2u) << "no new tool once the session was active again";
    // The first drag is let go as the session is left; the new tool's drag
    // goes on as usual.
    ASSERT_EQ(seen_.presses().size(), 2u);
    ASSERT_EQ(seen_.releases().size(), 2u);
    EXPECT_GT(seen_.releases()[0], left);
    EXPECT_LT(seen_.releases()[0], back);
    EXPECT_GT(seen_.presses()[1], back);
    EXPECT_EQ(seen_.moved_x(), 6);
    EXPECT_FALSE(seen_.last().left_down);
  }
}

TEST_F(Session, NoToolStartsBeforeTheSessionIsActive) {
  StandInLogind logind("4", false);
  std::size_t tools_before = 0;
  const RunResult result = run(short_drag(), {.environment = {"XDG_SESSION_ID=4", logind.bus_environment()},
                                              .while_running = [&](const Running& running) {
                                                ::usleep(500'000);
                                                tools_before = running.tool_pids().size();
                                                logind.set_active(true);
                                              }});
  EXPECT_EQ(tools_before, 0u);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.libinput_pids.size(), 1u);
  EXPECT_EQ(seen_.moved_x(), 2);
  EXPECT_EQ(seen_.releases().size(), 1u);
}

TEST_F(Session, WithNoSessionToFollowItReadsAsAlways) {
  StandInLogind logind("4", false);
  const struct {
    const char* name;
    std::vector<std::string> environment;
  } cases[] = {
      {"no system bus", {"XDG_SESSION_ID=4"}},
      {"a session that logind does not know", {"XDG_SESSION_ID=99", logind.bus_environment()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = run(short_drag(), {.environment = c.environment});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.error_output, "");
    EXPECT_EQ(seen_.moved_x(), 2);
    EXPECT_EQ(seen_.releases().size(), 1u);
  }
}

TEST_F(Session, AWaylandSessionIsDeclined) {
  const RunResult result = run(short_drag(), {.environment = {"XDG_SESSION_TYPE=wayland"}});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.error_output.find("Wayland"), std::string::npos) << result.error_output;
  EXPECT_EQ(result.libinput_started, "");
  EXPECT_EQ(seen_.samples.size(), 2u) << "something happened on the display";
}

// Context switches of each of the process's threads so far.
std::map<int, long> switches_of(pid_t pid) {
  std::map<int, long> switches;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream status(task.path() / "status");
    long count = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
        count += std::stol(line.substr(line.find(':') + 1));
      }
    }
    switches[std::stoi(task.path().filename())] = count;
  }
  return switches;
}

TEST_F(Session, NothingWakesWhileTheTouchpadIsStill) {
  // Every thread is up: the pointer worker, the delayed release's scheduler,
  // the end, the display's watcher and the session's follower.
  StandInLogind logind("4", true);
  Scenario s;
  s.line(BEGIN);
  s.line(update(" 3.00/ 0.00"));
  s.line(END);
  s.pause_ms(5000);
  std::map<int, long> before, after;
  const RunResult result =
      run(s.content(),
          {.environment = {"XDG_SESSION_ID=4", logind.bus_environment()}, .while_running = [&](const Running& running) {
             ASSERT_TRUE(eventually([&] { return running.tool_pids().size() == 1; }, 5000 * MS));
             ::usleep(1'500'000);  // the delayed release has come
             before = switches_of(running.pid);
             ::usleep(2'000'000);
             after = switches_of(running.pid);
           }});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(seen_.releases().size(), 1u);
  EXPECT_EQ(before.size(), 6u);
  EXPECT_EQ(after, before) << "a thread woke while the touchpad was still: " << testing::PrintToString(before)
                           << " then " << testing::PrintToString(after) << " (thread id: switches)";
}

// ---------------------------------------------------------------------------

TEST(XServerFault, AnIdleProgramEndsWithItsServerWhateverTakesTheNumberNext) {
  auto server = std::make_unique<Xvfb>();
  const int number = server->number();
  const std::string name = server->name();
  Scenario s;
  s.pause_ms(10000);
  std::int64_t killed = 0;
  std::unique_ptr<Xvfb> next;
  pid_t tool = 0;
  const RunResult result =
      run_swipedrag(name, s.content(), {.while_running = [&](const Running& running) {
                      ASSERT_TRUE(eventually([&] { return running.tool_pids().size() == 1; }, 5000 * MS));
                      tool = running.tool_pids()[0];
                      ::usleep(300'000);
                      server->kill();
                      killed = monotonic_ns();
                      // As a display manager starts the next server at logout. A
                      // test running beside this one may take the freed number
                      // first, which is just as good: a server is on it again.
                      try {
                        next = std::make_unique<Xvfb>(number);
                      } catch (const std::runtime_error&) {
                      }
                    }});
  EXPECT_EQ(result.exit_status, 101);
  EXPECT_NE(result.error_output.find("swipedrag: lost the connection to the X display \"" + name + "\""),
            std::string::npos)
      << result.error_output;
  // Long before the event stream's end, with nothing to send.
  EXPECT_LT(result.ended_ns - killed, 3000 * MS);
  EXPECT_TRUE(ended_within(tool, 1000 * MS)) << "the tool outlived the program";
}

}  // namespace
}  // namespace swipedrag::e2e
