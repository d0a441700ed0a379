#pragma once

// Runs the real swipedrag the way a desktop session would, except that the
// first `libinput` on its PATH is the stand-in, which the real `stdbuf` starts.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace swipedrag::e2e {

// A folder of a run's own, removed with what it holds.
struct TempDir {
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  std::filesystem::path path;
};

// Event lines and pauses, written to a file that the stand-in plays.
class Scenario {
 public:
  // Adds `text` and a "\n"; gives the line's index among the written lines.
  std::size_t line(const std::string& text) { return raw(text + "\n"); }
  // Adds bytes as they stand (a last line without "\n", "\r\n" endings).
  std::size_t raw(const std::string& bytes) {
    content_ += bytes;
    return written_lines_++;
  }
  void pause_ms(int ms) { content_ += "@" + std::to_string(ms) + "ms\n"; }
  // Holds the next lines back until the test calls Running::tell_tool(name).
  void wait_for(const std::string& name) { content_ += "@wait " + name + "\n"; }
  const std::string& content() const { return content_; }

 private:
  std::string content_;
  std::size_t written_lines_ = 0;
};

// The program while it runs, as the test's callback sees it.
struct Running {
  pid_t pid;
  // The run's own folder.
  std::string dir;
  // The stand-in tools started so far, in order.
  std::vector<pid_t> tool_pids() const;
  // Lets a stand-in that waits for `name` (Scenario::wait_for) go on.
  void tell_tool(const std::string& name) const;
};

struct RunOptions {
  std::vector<std::string> arguments = {};
  // Pause before each line until its time column says (for real captures).
  bool paced = false;
  // Replaces the whole PATH (the stand-in's folder is not added then).
  std::optional<std::string> path = std::nullopt;
  // Unset DISPLAY instead of pointing it at the test's server.
  bool without_display = false;
  // PATH holds stdbuf and nothing else, so that stdbuf finds no libinput.
  bool without_libinput = false;
  // Signals that are ignored when the program starts, as `nohup` or a shell
  // starting a background job leave them.
  std::vector<int> ignored_signals = {};
  // Starts the program as the leader of a process group of its own, which
  // its child joins, as a shell starts a job.
  bool own_process_group = false;
  // The program's controlling terminal: the test's own (if it has one); none,
  // as for a program that the session started; or a new pseudo-terminal, as
  // for one typed in a terminal. The last two start it in a session of its
  // own.
  enum class Terminal { Inherited, None, Own } terminal = Terminal::Inherited;
  // Set in the program's environment, after the test's own environment
  // without XDG_SESSION_ID and XDG_SESSION_TYPE, and with a system bus
  // address where no bus listens ("XDG_SESSION_ID=4", ...).
  std::vector<std::string> environment = {};
  // Called once the program has started, before waiting for it to end: to
  // signal it, or to end its X server.
  std::function<void(const Running&)> while_running = nullptr;
};

struct RunResult {
  int exit_status = -1;  // 128 + N for signal N; -1 when it did not end in time
  // The signal that ended the program, 0 when it exited (with exit_status)
  // or did not end in time: an exit with status 128 + N is no end by N.
  int signal = 0;
  std::string error_output;
  // How the stand-in was started ("args=..." and "stdbuf_o=..."); empty if
  // it never was.
  std::string libinput_started;
  // The stand-in's process, 0 if it never started; the first if there were
  // more.
  pid_t libinput_pid = 0;
  std::vector<pid_t> libinput_pids;
  // CLOCK_MONOTONIC time at which the stand-in wrote each line.
  std::vector<std::int64_t> line_written_ns;
  // When the program was seen to have ended.
  std::int64_t ended_ns = 0;
};

// Plays `scenario_text` (a Scenario's content or a capture file's bytes)
// through the program on `display_name` and waits for it to end.
RunResult run_swipedrag(const std::string& display_name, const std::string& scenario_text,
                        const RunOptions& options = {});

std::string read_file(const std::string& path);

// Whether `done` holds within `limit_ns`, asked every few milliseconds: a
// wait for an event, with a limit far above what it takes on a busy machine.
bool wait_until(const std::function<bool()>& done, std::int64_t limit_ns);

// Stops the program's child right after the fork, through a preloaded shim,
// so that a test can act in the window between fork and exec.
struct ForkPause {
  ForkPause();
  ForkPause(const ForkPause&) = delete;
  ForkPause& operator=(const ForkPause&) = delete;
  ~ForkPause();
  // What the program's environment needs for it.
  std::vector<std::string> environment() const;
  // The child, once the program has forked and the child has stopped;
  // nothing if that did not happen within the limit.
  std::optional<pid_t> stopped_child(std::int64_t limit_ns) const;
  // Where the shim writes the child's pid.
  std::string note;
};

// The state letter of `pid` in /proc ("R", "S", "T" for stopped, ...);
// empty when it is gone.
std::string process_state(pid_t pid);

// Whether `pid` has ended (gone, or a zombie that nobody has reaped yet)
// within `limit_ns`.
bool ended_within(pid_t pid, std::int64_t limit_ns);

}  // namespace swipedrag::e2e
