// The gate between the session's follower and the main thread, with real
// child processes standing in for the libinput tool.

#include "session_gate.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace swipedrag {
namespace {

// A child that waits to be ended; gives how it ended.
struct Child {
  pid_t pid = -1;
  Child() {
    pid = ::fork();
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  // The signal that ended it, or 0 if it is still running after `limit_ms`:
  // an end waited for with a limit far above what it takes on a busy
  // machine, and a short look where it must not end.
  int ended_by(int limit_ms = 20000) {
    int status = 0;
    for (int waited_ms = 0; waited_ms < limit_ms; waited_ms += 5) {
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
      ::usleep(5000);
    }
    return 0;
  }
  ~Child() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(SessionGate, LeavingTheSessionEndsTheToolOnceAndSaysSo) {
  SessionGate gate;
  gate.set_active(true);
  gate.wait_until_active();
  Child tool;
  gate.tool_started(tool.pid);
  EXPECT_EQ(tool.ended_by(200), 0) << "ended while the session was active";
  gate.set_active(false);
  gate.set_active(false);  // said twice: one SIGTERM, no error
  EXPECT_EQ(tool.ended_by(), SIGTERM);
  EXPECT_TRUE(gate.tool_ended());

  // A tool whose output ended by itself is not the gate's doing.
  gate.set_active(true);
  Child next;
  gate.tool_started(next.pid);
  EXPECT_FALSE(gate.tool_ended());
  // Once ended, the gate leaves that process alone: it may be reaped and
  // its number taken by another.
  gate.set_active(false);
  EXPECT_EQ(next.ended_by(200), 0);
}

TEST(SessionGate, WaitsForTheFirstWordAndAToolStartedTooLateIsEndedAtOnce) {
  SessionGate gate;
  auto waited = std::async(std::launch::async, [&] { gate.wait_until_active(); });
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "went on before the session's state was known";
  gate.set_active(false);
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
      << "went on while the session was not active";
  gate.set_active(true);
  waited.get();

  // The session is left between the wait and the tool's start.
  gate.set_active(false);
  Child tool;
  gate.tool_started(tool.pid);
  EXPECT_EQ(tool.ended_by(), SIGTERM);
  EXPECT_TRUE(gate.tool_ended());
}

}  // namespace
}  // namespace swipedrag
