#include "command_output.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace swipedrag {
namespace {

namespace fs = std::filesystem;

// PATH for the length of a test.
class PathSetTo {
 public:
  explicit PathSetTo(const std::string& path) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  PathSetTo(const PathSetTo&) = delete;
  PathSetTo& operator=(const PathSetTo&) = delete;
  ~PathSetTo() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_ = "/usr/bin:/bin";
};

class RunningCommands : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/swipedrag-path-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    for (const char* folder : {"a", "b", "c"}) fs::create_directory(dir_ / folder);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void program(const std::string& folder, const std::string& name, fs::perms perms = fs::perms::owner_all) {
    std::ofstream(dir_ / folder / name) << "#!/bin/sh\n";
    fs::permissions(dir_ / folder / name, perms);
  }
  fs::path dir_;
};

// PATH is searched folder by folder, the last one too, and only for a
// program that may be run.
TEST_F(RunningCommands, FindsAProgramInAnyFolderOfPath) {
  program("c", "only-last");
  program("a", "in-both");
  program("c", "in-both");
  program("a", "not-runnable", fs::perms::owner_read);
  program("b", "not-runnable");
  const std::string path = (dir_ / "a").string() + ":" + (dir_ / "b").string() + ":" + (dir_ / "c").string();
  const struct {
    const char* name;
    std::optional<fs::path> found;
  } cases[] = {
      {"only-last", dir_ / "c" / "only-last"},
      {"in-both", dir_ / "a" / "in-both"},
      {"not-runnable", dir_ / "b" / "not-runnable"},
      {"nowhere", std::nullopt},
  };
  const PathSetTo set(path);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> found = find_on_path(c.name);
    EXPECT_EQ(found ? std::optional<fs::path>(*found) : std::nullopt, c.found);
  }
}

// Ended: no such process, or one that nobody has reaped yet.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  const std::size_t name_end = text.rfind(')');
  return name_end != std::string::npos && text.substr(name_end + 2, 1) == "Z";
}

// A command that does not end is killed at the limit, with what it started
// (which holds its output open), and what it printed before is kept; one
// that ends is waited for.
TEST_F(RunningCommands, ACommandThatDoesNotEndIsKilledAtTheLimit) {
  const fs::path noted = dir_ / "sleeper";
  const std::optional<CommandOutput> hung = run_command(
      {"sh", "-c", "echo before; sleep 600 & echo $! >" + noted.string() + "; wait"}, std::chrono::milliseconds(500));
  ASSERT_TRUE(hung);
  EXPECT_TRUE(hung->timed_out);
  EXPECT_EQ(hung->out, "before\n");
  pid_t sleeper = 0;
  std::ifstream(noted) >> sleeper;
  ASSERT_GT(sleeper, 0);
  // Killed, and reaped by init: a wait for that event, not for a time.
  for (int i = 0; i < 20000 && !gone(sleeper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(gone(sleeper)) << "the command's own child runs on";

  const std::optional<CommandOutput> done =
      run_command({"sh", "-c", "echo out; echo err >&2; exit 3"}, std::chrono::minutes(1));
  ASSERT_TRUE(done);
  EXPECT_FALSE(done->timed_out);
  EXPECT_EQ(done->status, 3);
  EXPECT_EQ(done->out, "out\n");
  EXPECT_EQ(done->err, "err\n");
}

}  // namespace
}  // namespace swipedrag
