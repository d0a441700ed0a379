// The program's start, at moments that only a probe inside it can reach
// (start_up_probe.cpp, fork_allocation_probe.cpp): the X server ending
// before start-up is over, and the child that becomes the tool.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_fixture.h"

#if defined(__has_feature)
#define SANITIZED_BY_CLANG (__has_feature(address_sanitizer) || __has_feature(thread_sanitizer))
#else
#define SANITIZED_BY_CLANG 0
#endif

namespace swipedrag::e2e {
namespace {

class StartUp : public EndToEnd {
 protected:
  StartUp()
      : note_((std::filesystem::temp_directory_path() /
               ("swipedrag-probe-" + std::to_string(::getpid()) + "-" + std::to_string(monotonic_ns())))
                  .string()) {}
  ~StartUp() override {
    std::filesystem::remove(note_);
    std::filesystem::remove(note_ + ".armed");
  }

  // The environment that preloads `library`, which notes to `note_`.
  std::vector<std::string> probe_environment(const std::string& library) const {
    // The sanitizer runtimes want to come first among the libraries; the
    // probe is not instrumented and needs nothing of them.
    const char* asan_options = std::getenv("ASAN_OPTIONS");
    return {"LD_PRELOAD=" + library, "SWIPEDRAG_PROBE_NOTE=" + note_,
            std::string("ASAN_OPTIONS=") + (asan_options ? std::string(asan_options) + ":" : "") +
                "verify_asan_link_order=0"};
  }

  // Stops the program on entering `call`.
  std::vector<std::string> stop_at(const std::string& call) const {
    std::vector<std::string> environment = probe_environment(START_UP_PROBE_LIBRARY);
    environment.push_back("SWIPEDRAG_PROBE=stop-at:" + call);
    return environment;
  }

  const std::string note_;
};

// An X server that ends at a logout right after the login ends the program
// as at any other logout, with status 0, and not as a failure: a service
// manager would count the unit failed.
TEST_F(StartUp, AnXServerEndingBeforeStartUpIsOverEndsItWithStatusZero) {
  const struct {
    const char* name;
    const char* call;
    // Whether it ends without a word. The worker that finds no server says
    // so, unless the claim's connection has ended the program first.
    bool quiet;
  } moments[] = {
      {"while it claims the display", "XGrabServer", true},
      {"before the pointer worker's connection is up", "xdo_new", false},
  };
  // A touchpad that stays still: the end is the server's alone.
  Scenario still;
  still.wait_for("never");
  for (const auto& moment : moments) {
    SCOPED_TRACE(moment.name);
    std::filesystem::remove(note_);
    Xvfb own_server;
    const RunResult result =
        run_swipedrag(own_server.name(), still.content(),
                      {.environment = stop_at(moment.call), .while_running = [&](const Running&) {
                         ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(note_); }, 20'000 * MS))
                             << "the program never got there";
                         const auto stopped = static_cast<pid_t>(std::stol(read_file(note_)));
                         ASSERT_TRUE(wait_until([&] { return process_state(stopped) == "T"; }, 20'000 * MS));
                         own_server.kill();
                         ::kill(stopped, SIGCONT);
                       }});
    EXPECT_EQ(result.exit_status, 0) << result.error_output;
    EXPECT_EQ(result.signal, 0);
    if (moment.quiet) {
      EXPECT_EQ(result.error_output, "");
    }
    for (const pid_t tool : result.libinput_pids) EXPECT_TRUE(ended_within(tool, 10'000 * MS)) << "a tool lives on";
  }
}

// The program runs threads when it starts the tool: a child that allocates
// between fork and exec can find the allocator's lock held by a thread that
// no longer exists there, and hang for good before it becomes the tool.
TEST_F(StartUp, TheToolsChildAllocatesNothingBeforeItExecs) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || SANITIZED_BY_CLANG
  GTEST_SKIP() << "the sanitizer's allocator must be the only one";
#endif
  const RunResult result = run(short_drag(), {.environment = probe_environment(FORK_ALLOCATION_PROBE_LIBRARY)});
  ASSERT_TRUE(std::filesystem::exists(note_ + ".armed")) << "another allocator than the probe's comes first";
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_NE(result.libinput_pid, 0) << "no tool started";
  EXPECT_FALSE(std::filesystem::exists(note_)) << "the child allocated before exec";
  EXPECT_EQ(seen_.moved_x(), 2);
}

}  // namespace
}  // namespace swipedrag::e2e
