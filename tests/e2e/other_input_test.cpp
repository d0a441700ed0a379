// Other input that the X server reports ends a drag, as the tool's lines of
// another device do: here another client's keys, typed through the XTest
// keyboard, which is all that Xvfb has besides the XTest pointer. The VM
// suite's desktop shows a real keyboard and mouse.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "../task_stats.h"
#include "e2e_fixture.h"
#include "other_client.h"

namespace swipedrag::e2e {
namespace {

// The bytes that wait unread in the sockets of `pid`, as `ss` (iproute2)
// shows them, and how many sockets it has.
struct SocketQueues {
  int sockets = 0;
  long waiting = 0;
};
SocketQueues socket_queues(pid_t pid) {
  SocketQueues queues;
  FILE* ss = ::popen("ss -x -p -n 2>/dev/null", "r");
  if (ss == nullptr) return queues;
  const std::string owner = "pid=" + std::to_string(pid) + ",";
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, ss) != nullptr) {
    const std::string line = buffer;
    if (line.find(owner) == std::string::npos) continue;
    // "u_str ESTAB 0 0 ...": the third column is the receive queue.
    std::istringstream columns(line);
    std::string kind, state;
    long received = 0;
    if (columns >> kind >> state >> received) {
      ++queues.sockets;
      queues.waiting += received;
    }
  }
  ::pclose(ss);
  return queues;
}

using OtherInput = EndToEnd;

TEST_F(OtherInput, AnotherClientsKeyEndsADragAtOnceAndTheProgramsOwnMotionDoesNot) {
  Scenario s;
  s.line(BEGIN);
  s.line(update(" 3.00/ 0.00"));
  s.wait_for("moved");
  s.line(update(" 2.00/ 0.00"));
  // The swipe goes on for as long as the test likes: only the key can end
  // the drag before its end line.
  s.wait_for("typed");
  s.line(END);
  OtherClient other(server_->name());
  const RunResult result = run(s.content(), {.while_running = [&](const Running& running) {
                                 ASSERT_TRUE(pointer_reaches(server_->name(), START_X + 3, START_Y, true, 20'000 * MS));
                                 // The server has told the program of that move before it
                                 // answers where the pointer is; the next move comes after.
                                 running.tell_tool("moved");
                                 EXPECT_TRUE(pointer_reaches(server_->name(), START_X + 5, START_Y, true, 20'000 * MS))
                                     << "the program's own motion ended the drag";
                                 other.key("Shift_L", true);
                                 EXPECT_TRUE(pointer_reaches(server_->name(), START_X + 5, START_Y, false, 20'000 * MS))
                                     << "another client's key did not end the drag";
                                 other.key("Shift_L", false);
                                 running.tell_tool("typed");
                               }});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.error_output, "");
  EXPECT_EQ(seen_.presses().size(), 1u);
  EXPECT_EQ(seen_.releases().size(), 1u);
  EXPECT_EQ(seen_.moved_x(), 5);
}

TEST_F(OtherInput, AKeyHeldSinceBeforeTheSwipeEndsItsDragOnlyWhenLetGo) {
  Scenario s;
  s.wait_for("held");
  s.line(BEGIN);
  s.line(update(" 3.00/ 0.00"));
  s.wait_for("swiped");
  s.line(update(" 2.00/ 0.00"));
  s.wait_for("let-go");
  s.line(END_CANCELLED);
  OtherClient other(server_->name());
  const RunResult result = run(s.content(), {.while_running = [&](const Running& running) {
                                 // Ctrl held first, then the drag: a Ctrl-drag.
                                 other.key("Control_L", true);
                                 running.tell_tool("held");
                                 ASSERT_TRUE(pointer_reaches(server_->name(), START_X + 3, START_Y, true, 20'000 * MS));
                                 running.tell_tool("swiped");
                                 EXPECT_TRUE(pointer_reaches(server_->name(), START_X + 5, START_Y, true, 20'000 * MS))
                                     << "a key held since before the swipe ended the drag";
                                 other.key("Control_L", false);
                                 EXPECT_TRUE(pointer_reaches(server_->name(), START_X + 5, START_Y, false, 20'000 * MS))
                                     << "letting go of the held key did not end the drag";
                                 running.tell_tool("let-go");
                               }});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(seen_.releases().size(), 1u);
}

TEST_F(OtherInput, OutsideADragAnotherClientsKeysAndMotionWakeNothing) {
  Scenario s;
  s.line(BEGIN);
  s.line(update(" 3.00/ 0.00"));
  s.line(END);
  s.wait_for("go-on");
  OtherClient other(server_->name());
  // Each round is three inputs, each of which a listening program is sent
  // a raw event of 32 bytes or more for.
  constexpr int ROUNDS = 20;
  std::map<int, long> before, after;
  SocketQueues queues;
  const RunResult result =
      run(s.content(), {.while_running = [&](const Running& running) {
            // The delayed release has come: the drag is over, and the program
            // listened for other input until then.
            ASSERT_TRUE(pointer_reaches(server_->name(), START_X + 3, START_Y, false, 20'000 * MS));
            const auto settled = switches_once_all_wait(running.pid, std::chrono::seconds(20));
            EXPECT_TRUE(settled) << "the threads never all waited at once: "
                                 << testing::PrintToString(switches_of(running.pid)) << " (thread id: switches)";
            if (settled) {
              before = *settled;
              for (int i = 0; i < ROUNDS; ++i) {
                other.key("a", true);
                other.key("a", false);
                other.move(4, 2);
              }
              // The server has sent whatever it sends for that input; a program
              // that still listened would wake within this window.
              ::usleep(500'000);
              after = switches_of(running.pid);
              // Nor does the X server send it anything to read later.
              queues = socket_queues(running.pid);
            }
            running.tell_tool("go-on");
          }});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(seen_.releases().size(), 1u);
  EXPECT_FALSE(before.empty());
  // The worker's, the claim's and the watch's X connections at least.
  EXPECT_GE(queues.sockets, 3);
  // Another client's keys change the keyboard that the core keyboard
  // follows, of which the server may tell a connection of the program: a
  // notice or two (32 bytes here), not an event per input.
  EXPECT_LT(queues.waiting, ROUNDS * 3 * 32) << "the X server sent the program input outside a drag";
  EXPECT_EQ(after, before) << "a thread woke for input outside a drag: " << testing::PrintToString(before) << " then "
                           << testing::PrintToString(after) << " (thread id: switches)";
}

}  // namespace
}  // namespace swipedrag::e2e
