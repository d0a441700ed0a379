// How the program lives in a desktop session: ended with its X server,
// reading the touchpad of its own seat only while its login session is the
// active one, quiet while nothing happens, and not at all under Wayland or
// in a remote session. (One per X server: claim_test.cpp.)

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../task_stats.h"
#include "e2e_fixture.h"
#include "logind_bus.h"
#include "x_server_process.h"

namespace swipedrag::e2e {
namespace {

class Session : public EndToEnd {
 protected:
  // Another display than this test's server: the one a nested server's
  // outer desktop is on.
  std::string outer_display() const { return ":" + std::to_string(server_->number() + 1); }

  // The short drag that each scenario here begins with is pressed and has
  // moved, as the X server shows it.
  bool drag_is_on() const { return pointer_reaches(server_->name(), START_X + 3, START_Y, true, 20000 * MS); }

  // A short drag, played once the gate has opened: how many tools had
  // started half a second in, before `open` was called to open it.
  struct GatedRun {
    RunResult result;
    std::size_t tools_while_closed = 0;
  };
  GatedRun run_once_opened(const std::vector<std::string>& environment, const std::function<void()>& open) {
    GatedRun gated;
    gated.result = run(short_drag(), {.environment = environment, .while_running = [&](const Running& running) {
                                        // Nothing must happen here: a slow
                                        // start only makes the look weaker.
                                        ::usleep(500'000);
                                        gated.tools_while_closed = running.tool_pids().size();
                                        open();
                                      }});
    return gated;
  }

  // The program reads for the session "own" only: no tool until it is
  // made active, then one, and the short drag.
  void expect_follows_own_session(StandInLogind& logind, const std::vector<std::string>& environment,
                                  const char* otherwise) {
    const auto [result, tools_before] = run_once_opened(environment, [&] { logind.set_active("own", true); });
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.error_output, "");
    EXPECT_EQ(tools_before, 0u) << otherwise;
    EXPECT_EQ(result.libinput_pids.size(), 1u);
    EXPECT_EQ(seen_.moved_x(), 2);
  }
};

// Whether `pid` is gone for good within `limit_ns`: reaped, not a zombie.
bool reaped_within(pid_t pid, std::int64_t limit_ns) {
  return wait_until([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }, limit_ns);
}

TEST_F(Session, TheTouchpadIsReadOnlyWhileItsLoginSessionIsTheActiveOne) {
  const struct {
    const char* name;
    std::vector<std::string> environment;
    std::vector<int> ignored_signals;
  } ways[] = {
      {"the session in XDG_SESSION_ID", {"XDG_SESSION_ID=4"}, {}},
      // As where the user manager starts the autostart entries.
      {"the user's graphical session, without XDG_SESSION_ID", {}, {}},
      {"XDG_SESSION_ID set but empty, as without it", {"XDG_SESSION_ID="}, {}},
      // The tool inherits what the program was started with; the gate's
      // signal must end it all the same.
      {"started with SIGTERM ignored", {"XDG_SESSION_ID=4"}, {SIGTERM}},
  };
  // What each tool that the program starts plays: a drag that still goes on
  // when the session stops being the active one.
  Scenario s;
  s.line(BEGIN);
  s.line(update(" 3.00/ 0.00"));
  s.wait_for("go-on");
  s.line(END_CANCELLED);
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    StandInLogind logind("4", true);
    std::vector<std::string> environment = way.environment;
    environment.push_back(logind.bus_environment());
    std::int64_t left = 0, back = 0;
    bool first_tool_ended = false, first_tool_reaped = false;
    std::size_t tools_while_away = 0;
    const RunResult result =
        run(s.content(), {.ignored_signals = way.ignored_signals,
                          .environment = environment,
                          .while_running = [&](const Running& running) {
                            ASSERT_TRUE(wait_until([&] { return running.tool_pids().size() == 1; }, 20000 * MS));
                            ASSERT_TRUE(drag_is_on());
                            // Taken before the word goes out, so that nothing
                            // the program does for it can come earlier.
                            left = monotonic_ns();
                            logind.set_active(false);
                            first_tool_ended = ended_within(running.tool_pids()[0], 5000 * MS);
                            // The program goes on, and must not keep the ended
                            // tool as a zombie.
                            first_tool_reaped = reaped_within(running.tool_pids()[0], 5000 * MS);
                            ::usleep(300'000);
                            tools_while_away = running.tool_pids().size();
                            back = monotonic_ns();
                            logind.set_active(true);
                            running.tell_tool("go-on");
                          }});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.error_output, "");
    EXPECT_TRUE(first_tool_ended) << "the tool still reads the touchpad for a session that is not active";
    EXPECT_TRUE(first_tool_reaped) << "the ended tool was left a zombie";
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
  const auto [result, tools_before] =
      run_once_opened({"XDG_SESSION_ID=4", logind.bus_environment()}, [&] { logind.set_active(true); });
  EXPECT_EQ(tools_before, 0u);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.libinput_pids.size(), 1u);
  EXPECT_EQ(seen_.moved_x(), 2);
  EXPECT_EQ(seen_.releases().size(), 1u);
}

// Without logind, or for a user that logind knows no login of (a kiosk's
// X session started by a system service), nothing says which session is
// the program's, nor when another one is active.
// systemd 256 and later list the user's service manager as a session of
// class "manager" (seatless, no display, active), and some distributions
// list cron's PAM sessions as "background": neither is a login, so a
// lingering user, or one whose X server a system service starts, has none.
TEST_F(Session, WithoutLogindOrAnyLoginItReadsAsAlways) {
  const StandInSession manager{.id = "m", .seat = "", .session_class = "manager"};
  const struct {
    const char* name;
    std::vector<StandInSession> sessions;
    std::vector<std::string> environment;
  } cases[] = {
      {"no logind", {}, {"XDG_SESSION_ID=4"}},
      {"no login of the user", {}, {}},
      {"only the user's service manager", {manager}, {}},
      {"the service manager and a cron job", {manager, {.id = "c", .seat = "", .session_class = "background"}}, {}},
      // A kiosk's X server started as a user service.
      {"the X server runs in the service manager's session",
       {{.id = "m", .seat = "", .process = server_->pid(), .session_class = "manager"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<StandInLogind> logind;
    std::vector<std::string> environment = c.environment;
    if (environment.empty()) {
      logind.emplace("", c.sessions);
      environment.push_back(logind->bus_environment());
    }
    const RunResult result = run(short_drag(), {.environment = environment});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.error_output, "");
    EXPECT_EQ(seen_.moved_x(), 2);
    EXPECT_EQ(seen_.releases().size(), 1u);
  }
}

// A terminal multiplexer keeps the XDG_SESSION_ID of the login it was
// started in, while its DISPLAY is updated: the session on this display is
// the one to follow, whether its Display names it or the X server runs in
// it (startx). Here it is not active yet, and the one the variable names,
// where logind still lists it, is.
TEST_F(Session, TheSessionOnThisDisplayWinsOverXdgSessionId) {
  const struct {
    const char* name;
    std::vector<StandInSession> others;
  } cases[] = {
      {"a closing session", {{.id = "old", .closing = true}}},
      {"a session that is gone", {}},
      {"the user's ssh session", {{.id = "old", .seat = "", .remote = true}}},
  };
  for (const auto& c : cases)
    for (const bool by_display : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (by_display ? ", own session by its Display" : ", own session the server's"));
      std::vector<StandInSession> sessions = c.others;
      StandInSession own{.id = "own", .active = false};
      if (by_display) {
        own.display = server_->name();
      } else {
        own.process = server_->pid();
      }
      sessions.push_back(own);
      StandInLogind logind("own", sessions);
      expect_follows_own_session(logind, {"XDG_SESSION_ID=old", logind.bus_environment()},
                                 "it read the touchpad for the session in XDG_SESSION_ID");
    }
}

// Without XDG_SESSION_ID (the user manager started it), logind's Display
// for the user may be an earlier ssh session; and under startx, the
// session of this display is the text login the server runs in, whose
// Display is empty.
TEST_F(Session, WithoutXdgSessionIdTheSessionOfThisDisplayIsFoundAmongOthers) {
  const StandInSession ssh{.id = "ssh", .seat = "", .remote = true};
  const StandInSession earlier_text_login{.id = "tty", .active = true};
  const struct {
    const char* name;
    std::string user_display;
    std::vector<StandInSession> others;
    StandInSession own;
  } cases[] = {
      {"startx in a text login, an ssh session as logind's Display",
       "ssh",
       {ssh},
       {.id = "own", .active = false, .process = server_->pid()}},
      {"a text login listed before the session on this display",
       "",
       {earlier_text_login},
       {.id = "own", .active = false, .display = server_->name()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<StandInSession> sessions = c.others;
    sessions.push_back(c.own);
    StandInLogind logind(c.user_display, sessions);
    expect_follows_own_session(logind, {logind.bus_environment()}, "it did not follow the session of this display");
  }
}

// Sessions that are listed beside the one of this display, or before it,
// and must not be taken for it: each case's own session is not active yet,
// and the others that could be mistaken for it are.
TEST_F(Session, TheSessionOfThisDisplayIsTheOneFollowedWhateverElseIsListed) {
  const std::string display = server_->name();
  const struct {
    const char* name;
    std::string user_display;
    std::vector<std::string> environment;
    std::vector<StandInSession> sessions;
  } cases[] = {
      {"a logout and a quick login: the closing session on this display is listed first",
       "",
       {},
       {{.id = "old", .display = display, .closing = true}, {.id = "own", .active = false, .display = display}}},
      {"logind's Display names another screen of it",
       "",
       {},
       {{.id = "own", .active = false, .display = display + ".0"}}},
      {"logind's Display names it with unix:", "", {}, {{.id = "own", .active = false, .display = "unix" + display}}},
      {"a greeter's session on this display is listed first",
       "",
       {},
       {{.id = "greet", .display = display, .session_class = "greeter"},
        {.id = "own", .active = false, .display = display}}},
      {"XDG_SESSION_ID of an open local session, another one logind's Display",
       "graph",
       {"XDG_SESSION_ID=own"},
       {{.id = "graph"}, {.id = "own", .active = false}}},
      // logind answers GetSession("") with the caller's own session, such as
      // the ssh or text login the program was started from.
      {"XDG_SESSION_ID empty, the caller's own session another one",
       "own",
       {"XDG_SESSION_ID="},
       {{.id = "tty", .callers_own = true}, {.id = "own", .active = false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInLogind logind(c.user_display, c.sessions);
    std::vector<std::string> environment = c.environment;
    environment.push_back(logind.bus_environment());
    expect_follows_own_session(logind, environment, "it read the touchpad for another session");
  }
}

// Read with no session to follow, the touchpad would be read for whichever
// session is active, another user's after a switch.
TEST_F(Session, WithNoSessionTiedToThisDisplayItDeclines) {
  const struct {
    const char* name;
    std::string user_display;
    std::vector<StandInSession> sessions;
    std::vector<std::string> environment;
  } cases[] = {
      {"only an ssh session, as logind's Display", "ssh", {{.id = "ssh", .seat = "", .remote = true}}, {}},
      {"a text login that the X server does not run in", "", {{.id = "tty"}}, {}},
      {"XDG_SESSION_ID of a closing session", "", {{.id = "old", .closing = true}}, {"XDG_SESSION_ID=old"}},
      {"logind's Display is closing", "old", {{.id = "old", .display = ":99", .closing = true}}, {}},
      {"the X server runs in another user's session",
       "",
       {{.id = "tty"}, {.id = "theirs", .process = server_->pid(), .other_user = ::getuid() + 1}},
       {}},
      {"the X server runs in a closing text login",
       "",
       {{.id = "tty", .closing = true, .process = server_->pid()}},
       {}},
      // The decline must give this reason, not the remote session's.
      {"a remote session on a seat, as logind's Display", "rdp", {{.id = "rdp", .remote = true}}, {}},
      // A Xephyr started from a terminal of a desktop runs in the desktop's
      // session, whose Display is the outer server; the session run inside
      // the nested one has the desktop's XDG_SESSION_ID, or none.
      {"a nested server in the outer desktop's session",
       "desk",
       {{.id = "desk", .display = outer_display(), .process = server_->pid()}},
       {}},
      {"a nested server in the outer desktop's session, with its XDG_SESSION_ID",
       "desk",
       {{.id = "desk", .display = outer_display(), .process = server_->pid()}},
       {"XDG_SESSION_ID=desk"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInLogind logind(c.user_display, c.sessions);
    std::vector<std::string> environment = c.environment;
    environment.push_back(logind.bus_environment());
    const RunResult result = run(short_drag(), {.environment = environment});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.error_output, "swipedrag: no login session of this user is on the X display \"" + server_->name() +
                                       "\", so it is not known when the touchpad is this session's; not starting"
                                       " (swipedrag-session --check shows the whole path)\n");
    EXPECT_EQ(result.libinput_started, "");
    EXPECT_EQ(seen_.samples.size(), 2u) << "something happened on the display";
  }
}

TEST_F(Session, ARemoteOrSeatlessSessionIsDeclined) {
  const struct {
    const char* name;
    StandInSession session;
  } cases[] = {
      // xrdp, VNC and X2Go sessions, which logind counts active for good.
      {"no seat", {.id = "7", .seat = ""}},
      {"remote, without a seat", {.id = "7", .seat = "", .remote = true}},
      {"remote, on a seat", {.id = "7", .remote = true}},
  };
  for (const auto& c : cases) {
    for (const bool through_the_display : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (through_the_display ? ", found by its display" : ", in XDG_SESSION_ID"));
      StandInSession session = c.session;
      std::vector<std::string> environment{"XDG_SESSION_ID=7"};
      if (through_the_display) {
        session.display = server_->name();
        environment = {};
      }
      StandInLogind logind("", {session});
      environment.push_back(logind.bus_environment());
      const RunResult result = run(short_drag(), {.environment = environment});
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_NE(result.error_output.find("swipedrag: the login session \"7\" is a remote one or has no seat"),
                std::string::npos)
          << result.error_output;
      EXPECT_EQ(result.libinput_started, "") << "it read a seat's touchpad for a session that has none";
      EXPECT_EQ(seen_.samples.size(), 2u) << "something happened on the display";
    }
  }
}

TEST_F(Session, ASessionOnAnotherSeatReadsThatSeatsTouchpads) {
  const struct {
    const char* seat;
    const char* tool_arguments;
  } seats[] = {
      {"seat1", "args=debug-events --udev seat1\n"},
      {"seat0", "args=debug-events\n"},
  };
  for (const auto& seat : seats) {
    SCOPED_TRACE(seat.seat);
    StandInLogind logind("4", {{.id = "4", .seat = seat.seat}});
    const RunResult result = run(short_drag(), {.environment = {"XDG_SESSION_ID=4", logind.bus_environment()}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(result.libinput_started.starts_with(seat.tool_arguments)) << result.libinput_started;
    EXPECT_EQ(seen_.moved_x(), 2);
  }
}

TEST_F(Session, LeftAndActiveAgainBeforeTheEndedToolsOutputClosesItReadsOn) {
  // Something the tool started holds its output open after the tool has
  // ended, until the test lets it go.
  StandInLogind logind("4", true);
  Scenario s;
  s.line(BEGIN);
  s.line(update(" 3.00/ 0.00"));
  s.wait_for("go-on");
  s.line(END_CANCELLED);
  bool first_tool_ended = false;
  const RunResult result =
      run(s.content(), {.environment = {"XDG_SESSION_ID=4", logind.bus_environment(), "SWIPEDRAG_HOLD_OUTPUT=1"},
                        .while_running = [&](const Running& running) {
                          ASSERT_TRUE(wait_until([&] { return running.tool_pids().size() == 1; }, 20000 * MS));
                          ASSERT_TRUE(drag_is_on());
                          logind.set_active(false);
                          first_tool_ended = ended_within(running.tool_pids()[0], 5000 * MS);
                          logind.set_active(true);
                          ::usleep(300'000);
                          running.tell_tool("release-output");
                          running.tell_tool("go-on");
                        }});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.error_output, "");
  EXPECT_TRUE(first_tool_ended);
  EXPECT_EQ(result.libinput_pids.size(), 2u) << "no new tool after the session was active again";
  EXPECT_EQ(seen_.presses().size(), 2u);
  EXPECT_EQ(seen_.moved_x(), 6);
  EXPECT_FALSE(seen_.last().left_down);
}

TEST_F(Session, ASessionWhoseActiveCanNotBeReadCountsAsNotActive) {
  StandInLogind logind("4", true);
  logind.fail_active("4");
  const auto [result, tools_before] =
      run_once_opened({"XDG_SESSION_ID=4", logind.bus_environment()}, [&] { logind.set_active(true); });
  EXPECT_EQ(tools_before, 0u);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.libinput_pids.size(), 1u);
  EXPECT_EQ(seen_.moved_x(), 2);
}

TEST_F(Session, ABusThatGoesAwayWhileTheSessionIsNotActiveOpensTheTouchpad) {
  StandInLogind logind("4", false);
  const auto [result, tools_before] =
      run_once_opened({"XDG_SESSION_ID=4", logind.bus_environment()}, [&] { logind.end_bus(); });
  EXPECT_EQ(tools_before, 0u);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.error_output,
            "swipedrag: lost the connection to logind; reading the touchpad whichever session is active\n");
  EXPECT_EQ(result.libinput_pids.size(), 1u);
  EXPECT_EQ(seen_.moved_x(), 2);
}

TEST_F(Session, AWaylandSessionIsDeclined) {
  const RunResult result = run(short_drag(), {.environment = {"XDG_SESSION_TYPE=wayland"}});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.error_output.find("Wayland"), std::string::npos) << result.error_output;
  EXPECT_EQ(result.libinput_started, "");
  EXPECT_EQ(seen_.samples.size(), 2u) << "something happened on the display";
}

TEST_F(Session, NothingWakesWhileTheTouchpadIsStill) {
  // Every thread is up: the pointer worker, the delayed release's scheduler,
  // the end, the display's watcher and the session's follower.
  StandInLogind logind("4", true);
  Scenario s;
  s.line(BEGIN);
  s.line(update(" 3.00/ 0.00"));
  s.line(END);
  s.wait_for("go-on");
  std::map<int, long> before, after;
  const RunResult result =
      run(s.content(),
          {.environment = {"XDG_SESSION_ID=4", logind.bus_environment()}, .while_running = [&](const Running& running) {
             ASSERT_TRUE(wait_until([&] { return running.tool_pids().size() == 1; }, 20000 * MS));
             // The delayed release has come.
             ASSERT_TRUE(pointer_reaches(server_->name(), START_X + 3, START_Y, false, 20000 * MS));
             // The threads that carried it out go back to their waits in their
             // own time on a busy machine: the window opens once all wait.
             const auto settled = switches_once_all_wait(running.pid, std::chrono::seconds(20));
             EXPECT_TRUE(settled) << "the threads never all waited at once: "
                                  << testing::PrintToString(switches_of(running.pid)) << " (thread id: switches)";
             if (settled) {
               before = *settled;
               ::usleep(2'000'000);
               after = switches_of(running.pid);
             }
             running.tell_tool("go-on");
           }});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(seen_.releases().size(), 1u);
  EXPECT_EQ(before.size(), 6u);
  EXPECT_EQ(after, before) << "a thread woke while the touchpad was still: " << testing::PrintToString(before)
                           << " then " << testing::PrintToString(after) << " (thread id: switches)";
}

// ---------------------------------------------------------------------------

// Whether a server listens on the abstract socket of display `number`.
bool abstract_socket_listens(int number) {
  std::ifstream table("/proc/net/unix");
  const std::string name = "@/tmp/.X11-unix/X" + std::to_string(number);
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string slot, references, protocol, flags, type, state, inode, path;
    // Flags 00010000: a listening socket.
    if (fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> path && path == name &&
        flags == "00010000") {
      return true;
    }
  }
  return false;
}

// A server with `options` on a number that no server uses, by either
// socket.
std::unique_ptr<Xvfb> file_only_server(const std::vector<std::string>& options) {
  for (int number = 400; number < 500; ++number) {
    const std::string file = "/tmp/.X11-unix/X" + std::to_string(number);
    if (abstract_socket_listens(number) || std::filesystem::exists(file) ||
        std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
      continue;
    }
    try {
      return std::make_unique<Xvfb>(number, 1, options);
    } catch (const std::runtime_error&) {
      // Taken meanwhile by a server of another test.
    }
  }
  throw std::runtime_error("no free display number for a server of its own");
}

// The probe that names the X server's process for the lookup, against real
// servers: on either of its sockets, and leaving no connection behind.
TEST(XServerProbe, FindsTheServerOnEitherSocketAndLeavesNoConnection) {
  const struct {
    const char* name;
    std::vector<std::string> options;
  } servers[] = {
      {"the abstract socket and the socket file", {}},
      {"the socket file only", {"-nolisten", "local"}},
  };
  for (const auto& server_kind : servers) {
    SCOPED_TRACE(server_kind.name);
    // Xvfb picking its own number (-displayfd) without the abstract socket
    // takes the first number whose socket file it can make, one whose
    // abstract name another server holds included: then every client of
    // that number reaches the other one, Xlib as well as the probe. So that
    // one gets a number of its own, far above those the other tests' servers
    // pick.
    const std::unique_ptr<Xvfb> started =
        server_kind.options.empty() ? std::make_unique<Xvfb>() : file_only_server(server_kind.options);
    const Xvfb& server = *started;
    const int before = server_connections(server.number());
    EXPECT_EQ(x_server_process(server.name()), std::optional<pid_t>(server.pid()));
    EXPECT_EQ(x_server_process(server.name() + ".0"), std::optional<pid_t>(server.pid()));
    // The server closes its end once it has read the probe's close.
    EXPECT_TRUE(wait_until([&] { return server_connections(server.number()) == before; }, 20000 * MS))
        << "the probe left " << server_connections(server.number()) - before << " connections to the X server";
  }
}

// A server whose process the kernel can not name to the program (one in
// another pid namespace, as the peer is then given as pid 0) has no session
// to find: logind answers GetSessionByPID(0) with the caller's own.
TEST(XServerProbe, AServerInAnotherPidNamespaceIsNotNamed) {
  Xvfb server;
  int result[2];
  ASSERT_EQ(::pipe(result), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(result[0]);
    // As root, or in a user namespace of its own where that is allowed.
    if (::unshare(CLONE_NEWPID) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) ::_exit(77);
    // The first child in the new namespace is its pid 1; the server is
    // outside it.
    const pid_t inside = ::fork();
    if (inside == 0) {
      const std::optional<pid_t> found = x_server_process(server.name());
      const std::string said = found ? std::to_string(*found) : "none";
      ::_exit(::write(result[1], said.data(), said.size()) == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    int status = 0;
    ::_exit(inside > 0 && ::waitpid(inside, &status, 0) == inside && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  ::close(result[1]);
  std::string said;
  char buffer[32];
  for (ssize_t got; (got = ::read(result[0], buffer, sizeof buffer)) > 0;) said.append(buffer, got);
  ::close(result[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no pid namespace can be made here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(said, "none");
}

TEST(XServerFault, AnIdleProgramEndsQuietlyWithItsServerWhateverTakesTheNumberNext) {
  auto server = std::make_unique<Xvfb>();
  const int number = server->number();
  const std::string name = server->name();
  Scenario s;
  s.wait_for("never");
  std::int64_t killed = 0;
  std::unique_ptr<Xvfb> next;
  pid_t tool = 0;
  const RunResult result =
      run_swipedrag(name, s.content(), {.while_running = [&](const Running& running) {
                      ASSERT_TRUE(wait_until([&] { return running.tool_pids().size() == 1; }, 20000 * MS));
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
  // The server ends at every logout: a normal end, quiet.
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.error_output, "");
  // The event stream never ends by itself here, and there is nothing to send.
  EXPECT_LT(result.ended_ns - killed, 20000 * MS);
  EXPECT_TRUE(ended_within(tool, 5000 * MS)) << "the tool outlived the program";
}

}  // namespace
}  // namespace swipedrag::e2e
