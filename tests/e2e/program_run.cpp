#include "program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "x_display.h"

extern char** environ;

namespace swipedrag::e2e {

namespace fs = std::filesystem;

// A file that is missing or can not be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The condition is tested before the time, so it gets at least one try even with a limit of 0.
bool wait_until(const std::function<bool()>& done, std::int64_t limit_ns) {
  const std::int64_t deadline = monotonic_ns() + limit_ns;
  while (!done()) {
    if (monotonic_ns() > deadline) return false;
    ::usleep(2000);
  }
  return true;
}

std::string process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto after_name = line.rfind(')');
  return after_name == std::string::npos ? "" : line.substr(after_name + 2, 1);
}

ForkPause::ForkPause()
    : note((fs::temp_directory_path() /
            ("swipedrag-fork-" + std::to_string(::getpid()) + "-" + std::to_string(monotonic_ns())))
               .string()) {}

ForkPause::~ForkPause() {
  std::error_code ignored;
  fs::remove(note, ignored);
}

std::vector<std::string> ForkPause::environment() const {
  // The sanitizer runtimes want to come first among the libraries; the
  // shim is not instrumented and needs nothing of them.
  const char* asan_options = std::getenv("ASAN_OPTIONS");
  return {"LD_PRELOAD=" FORK_PAUSE_LIBRARY, "SWIPEDRAG_FORK_NOTE=" + note,
          std::string("ASAN_OPTIONS=") + (asan_options ? std::string(asan_options) + ":" : "") +
              "verify_asan_link_order=0"};
}

std::optional<pid_t> ForkPause::stopped_child(std::int64_t limit_ns) const {
  if (!wait_until([&] { return fs::exists(note) && !read_file(note).empty(); }, limit_ns)) return std::nullopt;
  const auto child = static_cast<pid_t>(std::stol(read_file(note)));
  if (!wait_until([&] { return process_state(child) == "T"; }, limit_ns)) return std::nullopt;
  return child;
}

// Looks in /proc, because waitpid works only for the caller's own children. A process that is gone
// and one that is a zombie both count as ended.
bool ended_within(pid_t pid, std::int64_t limit_ns) {
  const std::int64_t deadline = monotonic_ns() + limit_ns;
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The line looks like "123 (name) S 1 ...". The name can itself hold spaces and brackets, so
    // the state is looked for after the last ")".
    const auto state = line.rfind(')');
    if (state != std::string::npos && line.compare(state, 3, ") Z") == 0) return true;
    if (monotonic_ns() > deadline) return false;
    ::usleep(5000);
  }
}

namespace {

// The program must end by itself well within this; past it the test fails.
constexpr std::int64_t RUN_LIMIT_NS = 30'000'000'000;

void write_file(const fs::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary);
  file << content;
}

// Stops at the first thing that is not a number; a missing file gives no times.
std::vector<std::int64_t> read_times(const fs::path& path) {
  std::vector<std::int64_t> times;
  std::ifstream file(path);
  long long t;
  while (file >> t) times.push_back(t);
  return times;
}

// What a program that has not ended in time waits for: each thread's state
// and wait channel (and kernel stack, where it may be read), and gdb's
// stacks of its threads, into the test's output before it is killed.
void describe_stuck(pid_t pid) {
  std::ostringstream text;
  text << "swipedrag (pid " << pid << ") did not end within " << RUN_LIMIT_NS / 1'000'000'000 << " s; its threads:\n";
  std::error_code gone;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
    const std::string stat = read_file(task.path() / "stat");
    const auto state = stat.rfind(')');
    text << "  thread " << task.path().filename().string() << ": state "
         << (state == std::string::npos ? "?" : stat.substr(state + 2, 1)) << ", waits in "
         << read_file(task.path() / "wchan") << "\n"
         << read_file(task.path() / "stack");
  }
  const std::string gdb = "gdb -p " + std::to_string(pid) + " -batch -ex 'thread apply all bt' 2>&1";
  if (FILE* output = ::popen(gdb.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, output)) > 0;) text.write(buffer, n);
    ::pclose(output);
  }
  std::fprintf(stderr, "%s\n", text.str().c_str());
}

}  // namespace

std::vector<pid_t> Running::tool_pids() const {
  std::vector<pid_t> pids;
  // From "pid=12\npid=3" only 12 is taken. With no newline at all rfind gives npos, npos + 1 is 0,
  // and the erase below empties the text.
  std::string starts = read_file(dir + "/libinput-started");
  // A stand-in may be writing its lines right now: only whole lines count.
  starts.erase(starts.rfind('\n') + 1);
  std::istringstream lines(starts);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("pid=")) pids.push_back(static_cast<pid_t>(std::stol(line.substr(4))));
  }
  return pids;
}

void Running::tell_tool(const std::string& name) const {
  // The message is the file's existence; it has no content.
  std::ofstream(dir + "/" + name).close();
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "swipedrag-e2e-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

RunResult run_swipedrag(const std::string& display_name, const std::string& scenario_text, const RunOptions& options) {
  TempDir dir;
  const fs::path scenario = dir.path / "scenario";
  write_file(scenario, scenario_text);
  fs::create_symlink(STUB_LIBINPUT, dir.path / "libinput");

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The program follows the login session these name: not the session
    // that runs the tests.
    if (entry.starts_with("PATH=") || entry.starts_with("DISPLAY=") || entry.starts_with("XDG_SESSION_ID=") ||
        entry.starts_with("XDG_SESSION_TYPE=") || entry.starts_with("DBUS_SYSTEM_BUS_ADDRESS=")) {
      continue;
    }
    env.emplace_back(entry);
  }
  env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dir.path / "no-bus").string());
  const char* inherited_path = std::getenv("PATH");
  std::string path =
      options.path.value_or(dir.path.string() + ":" + (inherited_path ? inherited_path : "/usr/bin:/bin"));
  if (options.without_libinput) {
    const fs::path only_stdbuf = dir.path / "only-stdbuf";
    fs::create_directory(only_stdbuf);
    fs::create_symlink(STDBUF_PATH, only_stdbuf / "stdbuf");
    path = only_stdbuf.string();
  }
  env.push_back("PATH=" + path);
  if (!options.without_display) env.push_back("DISPLAY=" + display_name);
  env.push_back("SWIPEDRAG_TEST_DIR=" + dir.path.string());
  env.push_back("SWIPEDRAG_REPLAY=" REPLAY_BINARY);
  env.push_back("SWIPEDRAG_SCENARIO=" + scenario.string());
  env.push_back(std::string("SWIPEDRAG_REPLAY_MODE=") + (options.paced ? "--paced" : ""));
  env.push_back("REPLAY_LOG=" + (dir.path / "written").string());
  for (const std::string& entry : options.environment) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The package check runs these tests against an installed binary.
  const char* under_test = std::getenv("SWIPEDRAG_UNDER_TEST");
  const std::string binary = under_test != nullptr ? under_test : SWIPEDRAG_BINARY;
  std::vector<std::string> args{binary};
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string error_path = (dir.path / "stderr").string();
  // The terminal's other end, held until the program has ended.
  int terminal = -1;
  std::string terminal_name = "/dev/null";
  if (options.terminal == RunOptions::Terminal::Own) {
    terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0 || ::ptsname(terminal) == nullptr) {
      throw std::runtime_error("no pseudo-terminal");
    }
    terminal_name = ::ptsname(terminal);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In a session of its own, the first terminal it opens becomes its
  // controlling terminal.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, terminal_name.c_str(),
                                   options.terminal == RunOptions::Terminal::Own ? O_RDWR : O_RDONLY, 0);
  // Not the test's own output: ctest reads that until every holder has
  // closed it, and a child of the program that outlived it would hold it.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir.path / "stdout").string().c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The program starts with every signal at its default and none blocked,
  // whatever the test runner was started with (a builder's nohup, or a
  // shell's background job ignore SIGHUP or SIGINT); the ones a case asks
  // for are ignored below.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  sigset_t all_signals;
  sigset_t no_signals;
  ::sigfillset(&all_signals);
  ::sigemptyset(&no_signals);
  for (const int signal_number : options.ignored_signals) ::sigdelset(&all_signals, signal_number);
  posix_spawnattr_setsigdefault(&attributes, &all_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  if (options.own_process_group) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (options.terminal != RunOptions::Terminal::Inherited) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);
  // An ignored signal stays ignored across exec; the test's own handling of
  // it is back as it was right after the start.
  std::vector<std::pair<int, struct sigaction>> before;
  for (const int signal_number : options.ignored_signals) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    before.emplace_back(signal_number, std::pair<int, struct sigaction>{}.second);
    ::sigaction(signal_number, &ignore, &before.back().second);
  }
  pid_t pid = 0;
  const int error = posix_spawn(&pid, binary.c_str(), &actions, &attributes, argv.data(), envp.data());
  for (const auto& [signal_number, action] : before) ::sigaction(signal_number, &action, nullptr);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    if (terminal >= 0) ::close(terminal);
    throw std::runtime_error(std::string("can not start swipedrag: ") + std::strerror(error));
  }

  if (options.while_running) options.while_running(Running{pid, dir.path.string()});

  RunResult result;
  const std::int64_t deadline = monotonic_ns() + RUN_LIMIT_NS;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.ended_ns = monotonic_ns();
      result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      break;
    }
    if (monotonic_ns() > deadline) {
      describe_stuck(pid);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(2000);
  }
  if (terminal >= 0) ::close(terminal);
  result.error_output = read_file(error_path);
  result.libinput_started = read_file((dir.path / "libinput-started").string());
  result.libinput_pids = Running{pid, dir.path.string()}.tool_pids();
  if (!result.libinput_pids.empty()) result.libinput_pid = result.libinput_pids.front();
  result.line_written_ns = read_times(dir.path / "written");
  return result;
}

}  // namespace swipedrag::e2e
