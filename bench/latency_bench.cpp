// End-to-end figures of swipedrag next to baselines run in the same session,
// on the same Xvfb, fed the same lines the same way:
//   floor     a program of swipedrag's shape with nothing in it: it starts
//             the event source itself, reads its pipe on one thread and calls
//             XTest and XFlush per line (bench/floor.cpp);
//   xdotool   a shell loop that runs `xdotool mousemove_relative` per line
//             (only if xdotool is installed).
// Every program reads `stdbuf -o0 libinput debug-events`, where `libinput`
// is a stand-in that copies a FIFO this harness writes to. Latency is from
// the write of an update line to the arrival of the XInput2 raw motion event
// it causes at an observer: a process of its own, blocked on its X
// connection, that stamps each event on CLOCK_MONOTONIC into memory it
// shares with the harness.
//   latency_bench OUT_DIR [ROUNDS [NAME=BINARY ...]]
// Each NAME=BINARY adds a program that is started like swipedrag, to compare
// builds side by side in the same rounds.

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../tests/e2e/x_display.h"
#include "../tests/task_stats.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using swipedrag::e2e::monotonic_ns;

constexpr int PACED_LINES = 2000;
constexpr int BURST_LINES = 2000;
constexpr int XDOTOOL_LINES = 300;  // each line costs it a process
constexpr std::int64_t LINE_INTERVAL_NS = 7'000'000;
constexpr int IDLE_SECONDS = 10;
constexpr int FIRST_MOTION_RUNS = 4;
constexpr int KEY_RELEASE_RUNS = 4;

const std::string BEGIN = " event7   GESTURE_SWIPE_BEGIN     +2.345s\t3\n";
const std::string END_CANCELLED = " event7   GESTURE_SWIPE_END       +2.501s\t3 cancelled\n";
const std::string RIGHT = " event7   GESTURE_SWIPE_UPDATE    +2.357s\t3  5.00/ 0.00 ( 9.01/ 2.00 unaccelerated)\n";
const std::string LEFT = " event7   GESTURE_SWIPE_UPDATE    +2.367s\t3 -5.00/ 0.00 (-9.01/ 2.00 unaccelerated)\n";

void sleep_until_ns(std::int64_t deadline) {
  timespec at{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
}

// ---------------------------------------------------------------------------
// The observer's process and what it shares with the harness: the arrival
// times of raw motion, press, release and key press events, in rings the
// harness reads while the observer writes.
constexpr std::size_t MOTION_RING = 1 << 20;
constexpr std::size_t PRESS_RING = 1 << 10;
struct Ring {
  std::atomic<std::uint64_t> count{0};
  std::int64_t at_ns[PRESS_RING];

  void add(std::int64_t now) {
    const std::uint64_t n = count.load(std::memory_order_relaxed);
    at_ns[n % PRESS_RING] = now;
    count.store(n + 1, std::memory_order_release);
  }
  std::int64_t first_after(std::int64_t t) const {
    const std::uint64_t n = count.load(std::memory_order_acquire);
    for (std::uint64_t i = n > PRESS_RING ? n - PRESS_RING : 0; i < n; ++i) {
      if (at_ns[i % PRESS_RING] >= t) return at_ns[i % PRESS_RING];
    }
    return 0;
  }
};
struct Arrivals {
  std::atomic<std::uint64_t> motions{0};
  std::atomic<int> ready{0};
  std::int64_t motion_ns[MOTION_RING];
  Ring presses;
  Ring releases;
  Ring keys;
};

[[noreturn]] void observe(const char* display_name, Arrivals* arrivals) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // ends with the harness, however that ends
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) std::_Exit(1);
  const int opcode = swipedrag::e2e::select_raw_events(
      display, {XI_RawMotion, XI_RawButtonPress, XI_RawButtonRelease, XI_RawKeyPress});
  arrivals->ready.store(1, std::memory_order_release);
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);  // blocks on the connection
    const std::int64_t now = monotonic_ns();
    if (event.xcookie.type != GenericEvent || event.xcookie.extension != opcode) continue;
    if (event.xcookie.evtype == XI_RawMotion) {
      const std::uint64_t n = arrivals->motions.load(std::memory_order_relaxed);
      arrivals->motion_ns[n % MOTION_RING] = now;
      arrivals->motions.store(n + 1, std::memory_order_release);
    } else if (event.xcookie.evtype == XI_RawButtonPress) {
      arrivals->presses.add(now);
    } else if (event.xcookie.evtype == XI_RawButtonRelease) {
      arrivals->releases.add(now);
    } else if (event.xcookie.evtype == XI_RawKeyPress) {
      arrivals->keys.add(now);
    }
  }
}

class Observer {
 public:
  explicit Observer(const std::string& display_name) {
    const int fd = ::memfd_create("swipedrag-bench-arrivals", 0);
    if (fd < 0 || ::ftruncate(fd, sizeof(Arrivals)) != 0) std::abort();
    void* shared = ::mmap(nullptr, sizeof(Arrivals), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (shared == MAP_FAILED) std::abort();
    arrivals_ = new (shared) Arrivals;
    const std::string fd_text = std::to_string(fd);
    char self[] = "/proc/self/exe", flag[] = "--observe";
    std::string name = display_name;
    std::string fd_arg = fd_text;
    char* argv[] = {self, flag, name.data(), fd_arg.data(), nullptr};
    if (posix_spawn(&pid_, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) std::abort();
    ::close(fd);
    const std::int64_t deadline = monotonic_ns() + 10'000'000'000;
    while (arrivals_->ready.load(std::memory_order_acquire) == 0) {
      if (monotonic_ns() > deadline) std::abort();
      ::usleep(1000);
    }
  }
  ~Observer() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  std::uint64_t motions() const { return arrivals_->motions.load(std::memory_order_acquire); }
  std::int64_t motion_at(std::uint64_t i) const { return arrivals_->motion_ns[i % MOTION_RING]; }
  std::int64_t first_press_after(std::int64_t t) const { return arrivals_->presses.first_after(t); }
  std::int64_t first_release_after(std::int64_t t) const { return arrivals_->releases.first_after(t); }
  std::int64_t first_key_after(std::int64_t t) const { return arrivals_->keys.first_after(t); }

 private:
  pid_t pid_ = -1;
  Arrivals* arrivals_ = nullptr;
};

// ---------------------------------------------------------------------------
// What /proc says of a process: summed over its threads, and each thread's
// voluntary and involuntary context switches (in the order of their ids,
// which is the order they were started in).
struct ProcessCost {
  long context_switches = 0;
  std::int64_t cpu_ns = 0;
  std::map<long, std::pair<long, long>> switches_by_thread;
};

long status_field(const fs::path& status_file, const std::string& field) {
  std::ifstream status(status_file);
  std::string key;
  while (status >> key) {
    if (key == field + ":") {
      long value = 0;
      status >> value;
      return value;
    }
  }
  return 0;
}

ProcessCost cost_of(pid_t pid) {
  ProcessCost cost;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    cost.context_switches += swipedrag::context_switches(task.path());
    cost.switches_by_thread[std::stol(task.path().filename())] = {
        status_field(task.path() / "status", "voluntary_ctxt_switches"),
        status_field(task.path() / "status", "nonvoluntary_ctxt_switches")};
    std::ifstream schedstat(task.path() / "schedstat");
    std::int64_t on_cpu = 0;
    schedstat >> on_cpu;
    cost.cpu_ns += on_cpu;
  }
  return cost;
}

// A field of /proc/PID/status in KiB: VmHWM (peak RSS), RssAnon (heap,
// stacks and other private pages; the shared libraries' pages are not in it).
long status_kb(pid_t pid, const std::string& field) {
  return status_field("/proc/" + std::to_string(pid) + "/status", field);
}

struct Program {
  std::string name;
  std::string binary;  // empty for the xdotool loop, which reads the harness's pipe
};

class Session {
 public:
  Session() : observer_(server_.name()) {
    char pattern[] = "/tmp/swipedrag-bench-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    fifo_ = (dir_ / "events").string();
    std::ofstream stub(dir_ / "libinput");
    stub << "#!/bin/sh\nexec cat \"$BENCH_FIFO\"\n";
    stub.close();
    fs::permissions(dir_ / "libinput", fs::perms::owner_all);
    env_strings_.push_back("PATH=" + dir_.string() + ":" + std::getenv("PATH"));
    env_strings_.push_back("DISPLAY=" + server_.name());
    env_strings_.push_back("BENCH_FIFO=" + fifo_);
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("PATH=") && !std::string_view(*e).starts_with("DISPLAY=")) {
        env_strings_.emplace_back(*e);
      }
    }
    for (auto& e : env_strings_) env_.push_back(e.data());
    env_.push_back(nullptr);
    // posix_spawnp looks programs up on this process's own PATH: the same,
    // with the stand-in first.
    ::setenv("PATH", env_strings_[0].c_str() + 5, 1);
  }
  ~Session() { fs::remove_all(dir_); }

  const Observer& observer() const { return observer_; }
  const std::string& display_name() const { return server_.name(); }

  // Starts the program reading the event source; gives the pid to measure.
  pid_t start(const Program& program) {
    ::unlink(fifo_.c_str());
    ::mkfifo(fifo_.c_str(), 0600);
    children_.clear();
    if (!program.binary.empty()) return spawn({program.binary}, -1);
    int ends[2];
    if (::pipe(ends) != 0) std::abort();
    spawn({"stdbuf", "-o0", "libinput", "debug-events"}, -1, ends[1]);
    ::close(ends[1]);
    const pid_t measured = spawn({"bash", "-c",
                                  "while IFS=$' \\t/' read -r _ _ _ _ dx dy _; do "
                                  "xdotool mousemove_relative -- \"${dx%.*}\" \"${dy%.*}\"; done"},
                                 ends[0]);
    ::close(ends[0]);
    return measured;
  }

  // Blocks until the stand-in has opened the FIFO.
  void open_events() { events_ = ::open(fifo_.c_str(), O_WRONLY); }
  void write_text(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(events_, text.data() + done, text.size() - done);
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }
  // Ends the stream and waits for every process of the run.
  void finish() {
    ::close(events_);
    for (const pid_t pid : children_) {
      const std::int64_t deadline = monotonic_ns() + 5'000'000'000;
      while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (monotonic_ns() > deadline) {
          ::kill(pid, SIGKILL);
          ::waitpid(pid, nullptr, 0);
          break;
        }
        ::usleep(1000);
      }
    }
  }

 private:
  pid_t spawn(std::vector<std::string> args, int stdin_fd, int stdout_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env_.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    children_.push_back(pid);
    return pid;
  }

  swipedrag::e2e::Xvfb server_;
  Observer observer_;
  fs::path dir_;
  std::string fifo_;
  int events_ = -1;
  std::vector<std::string> env_strings_;
  std::vector<char*> env_;
  std::vector<pid_t> children_;
};

struct RunFigures {
  std::vector<double> latency_us;
  double makespan_us_per_line = 0;  // burst: first write to last arrival
  double switches_per_line = 0;
  // Per thread, in the order they were started: voluntary and involuntary
  // switches per line.
  std::vector<std::pair<double, double>> thread_switches_per_line;
  double cpu_ms = 0;
  long anon_kb = 0, hwm_kb = 0;
};

// Waits for `lines` moves after `first`; gives how many came.
std::size_t wait_for_moves(const Observer& observer, std::uint64_t first, int lines) {
  const std::int64_t deadline = monotonic_ns() + 20'000'000'000;
  while (observer.motions() < first + lines && monotonic_ns() < deadline) ::usleep(1000);
  return std::min<std::size_t>(observer.motions() - first, lines);
}

RunFigures run_lines(Session& session, const Program& program, int lines, bool paced) {
  const Observer& observer = session.observer();
  const pid_t pid = session.start(program);
  session.open_events();
  for (int i = 0; i < 40; ++i) {  // warm up every process of the chain
    session.write_text(i % 2 ? LEFT : RIGHT);
    ::usleep(2000);
  }
  ::usleep(300'000);
  RunFigures figures;
  const std::uint64_t first = observer.motions();
  const ProcessCost before = cost_of(pid);
  std::vector<std::int64_t> written(lines);
  const std::int64_t start = monotonic_ns();
  if (paced) {
    for (int i = 0; i < lines; ++i) {
      sleep_until_ns(start + std::int64_t{i} * LINE_INTERVAL_NS);
      written[i] = monotonic_ns();
      session.write_text(i % 2 ? LEFT : RIGHT);
    }
  } else {
    // All lines in one write: the pipe then holds as many as it takes.
    std::string all;
    for (int i = 0; i < lines; ++i) all += i % 2 ? LEFT : RIGHT;
    std::fill(written.begin(), written.end(), start);
    session.write_text(all);
  }
  const std::size_t got = wait_for_moves(observer, first, lines);
  const ProcessCost after = cost_of(pid);
  figures.hwm_kb = status_kb(pid, "VmHWM");
  figures.anon_kb = status_kb(pid, "RssAnon");
  figures.switches_per_line = double(after.context_switches - before.context_switches) / lines;
  for (const auto& [tid, counts] : after.switches_by_thread) {
    const auto then = before.switches_by_thread.find(tid);
    const std::pair<long, long> start_counts =
        then == before.switches_by_thread.end() ? std::pair{0L, 0L} : then->second;
    figures.thread_switches_per_line.emplace_back(double(counts.first - start_counts.first) / lines,
                                                  double(counts.second - start_counts.second) / lines);
  }
  figures.cpu_ms = double(after.cpu_ns - before.cpu_ns) / 1e6;
  for (std::size_t i = 0; i < got; ++i)
    figures.latency_us.push_back((observer.motion_at(first + i) - written[i]) / 1e3);
  if (got > 0) figures.makespan_us_per_line = (observer.motion_at(first + got - 1) - start) / 1e3 / lines;
  if (got < static_cast<std::size_t>(lines))
    std::fprintf(stderr, "%s: only %zu of %d moves arrived\n", program.name.c_str(), got, lines);
  session.finish();
  return figures;
}

struct IdleFigures {
  long switches = 0;
  double cpu_ms = 0;
};

// The stream stays open and silent for IDLE_SECONDS after a drag; with
// `other_client`, that client types a key and moves the pointer ten times a
// second meanwhile.
IdleFigures run_idle(Session& session, const Program& program, bool release_pending, Display* other_client = nullptr) {
  const pid_t pid = session.start(program);
  session.open_events();
  session.write_text(BEGIN);
  session.write_text(RIGHT);
  session.write_text(" event7   GESTURE_SWIPE_END       +2.501s\t3\n");
  ::usleep(release_pending ? 50'000 : 1'000'000);
  const ProcessCost before = cost_of(pid);
  if (other_client == nullptr) {
    ::sleep(IDLE_SECONDS);
  } else {
    const KeyCode key = XKeysymToKeycode(other_client, XK_Shift_L);
    for (int i = 0; i < IDLE_SECONDS * 10; ++i) {
      XTestFakeKeyEvent(other_client, key, True, CurrentTime);
      XTestFakeKeyEvent(other_client, key, False, CurrentTime);
      XTestFakeRelativeMotionEvent(other_client, i % 2 ? 3 : -3, 0, CurrentTime);
      XSync(other_client, False);
      ::usleep(100'000);
    }
  }
  const ProcessCost after = cost_of(pid);
  session.finish();
  return {after.context_switches - before.context_switches, double(after.cpu_ns - before.cpu_ns) / 1e6};
}

// From exec to the first press arriving, when the first line is a begin.
double run_startup(Session& session, const Program& program) {
  const std::int64_t started = monotonic_ns();
  session.start(program);
  session.open_events();
  session.write_text(BEGIN);
  const std::int64_t deadline = started + 5'000'000'000;
  std::int64_t pressed = 0;
  while ((pressed = session.observer().first_press_after(started)) == 0 && monotonic_ns() < deadline) ::usleep(200);
  session.write_text(END_CANCELLED);
  session.finish();
  return pressed ? (pressed - started) / 1e6 : -1;
}

// From the press to the first motion arriving, when the begin and the first
// update come in one write, as the tool's next update is often there already.
double run_first_motion(Session& session, const Program& program) {
  const Observer& observer = session.observer();
  session.start(program);
  session.open_events();
  const std::uint64_t first = observer.motions();
  const std::int64_t written = monotonic_ns();
  session.write_text(BEGIN + RIGHT);
  const std::size_t got = wait_for_moves(observer, first, 1);
  const std::int64_t pressed = observer.first_press_after(written);
  session.write_text(END_CANCELLED);
  session.finish();
  return got == 1 && pressed ? (observer.motion_at(first) - pressed) / 1e6 : -1;
}

// Waits up to 5 s for `arrival` to give a time.
template <typename Arrival>
std::int64_t wait_for_arrival(Arrival arrival) {
  const std::int64_t deadline = monotonic_ns() + 5'000'000'000;
  std::int64_t at = 0;
  while ((at = arrival()) == 0 && monotonic_ns() < deadline) ::usleep(100);
  return at;
}

// Input to the left button's answer at the observer, one hop through the
// program each: the begin line's write to the press (every program), and,
// with the press held, another client's key to the release (swipedrag only:
// the X server tells it of that key), from the key's write, next to the
// key's own arrival at the observer. In ms; -1 where none came.
struct KeyFigures {
  double line_to_press_ms = -1;
  double key_to_release_ms = -1;
  double key_to_observer_ms = -1;
};
KeyFigures run_key_release(Session& session, const Program& program, Display* other_client, bool with_key) {
  const Observer& observer = session.observer();
  KeyFigures figures;
  session.start(program);
  session.open_events();
  // Past its start-up, which the first press would otherwise include.
  ::usleep(100'000);
  const std::uint64_t first = observer.motions();
  const std::int64_t written = monotonic_ns();
  session.write_text(BEGIN + RIGHT);
  const std::int64_t pressed = wait_for_arrival([&] { return observer.first_press_after(written); });
  if (pressed) figures.line_to_press_ms = (pressed - written) / 1e6;
  if (with_key && pressed && wait_for_moves(observer, first, 1) == 1) {
    // The program listens from the line after the press; the motion's
    // arrival shows it has read that far. A little room for the server to
    // have taken the selection from the other connection.
    ::usleep(5000);
    const KeyCode shift = XKeysymToKeycode(other_client, XK_Shift_L);
    const std::int64_t typed = monotonic_ns();
    XTestFakeKeyEvent(other_client, shift, True, CurrentTime);
    XFlush(other_client);
    const std::int64_t released = wait_for_arrival([&] { return observer.first_release_after(typed); });
    const std::int64_t key = observer.first_key_after(typed);
    if (released) figures.key_to_release_ms = (released - typed) / 1e6;
    if (key) figures.key_to_observer_ms = (key - typed) / 1e6;
    XTestFakeKeyEvent(other_client, shift, False, CurrentTime);
    XSync(other_client, False);
  }
  session.write_text(END_CANCELLED);
  session.finish();
  return figures;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}
double median(std::vector<double> v) {
  return percentile(std::move(v), 0.5);
}

void write_cdf(const fs::path& path, std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::ofstream out(path);
  for (std::size_t i = 0; i < v.size(); ++i) out << v[i] << ' ' << double(i + 1) / v.size() << '\n';
}

bool on_path(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--observe") {
    auto* shared = static_cast<Arrivals*>(
        ::mmap(nullptr, sizeof(Arrivals), PROT_READ | PROT_WRITE, MAP_SHARED, std::atoi(argv[3]), 0));
    if (shared == MAP_FAILED) return 1;
    observe(argv[2], shared);
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: latency_bench OUT_DIR [ROUNDS [NAME=BINARY ...]]\n");
    return 64;
  }
  const fs::path out = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (rounds < 1) {
    std::fprintf(stderr, "latency_bench: at least one round\n");
    return 64;
  }
  fs::create_directories(out);

  std::vector<Program> programs{{"floor", FLOOR_BINARY}, {"swipedrag", SWIPEDRAG_BINARY}};
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string_view::npos) {
      std::fprintf(stderr, "not NAME=BINARY: %s\n", argv[i]);
      return 64;
    }
    programs.push_back({std::string(arg.substr(0, eq)), std::string(arg.substr(eq + 1))});
  }
  const bool with_xdotool = on_path("xdotool");
  Session session;

  // "program/mode" -> figures of each round
  std::map<std::string, std::vector<RunFigures>> runs;
  std::vector<RunFigures> xdotool_runs;
  // program -> press to first motion (ms), FIRST_MOTION_RUNS per round
  std::map<std::string, std::vector<double>> first_motion_ms;
  // program -> its begin line to the press, and swipedrag's key of another
  // client to the release (ms), KEY_RELEASE_RUNS per round
  std::map<std::string, std::vector<double>> line_to_press_ms, key_to_release_ms, key_to_observer_ms;
  Display* other_client = XOpenDisplay(session.display_name().c_str());
  if (other_client == nullptr) {
    std::fprintf(stderr, "latency_bench: can not open the display as another client\n");
    return 1;
  }
  for (int round = 0; round < rounds; ++round) {
    std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
    // A different order in each round, so that no program always follows
    // the same one.
    for (std::size_t k = 0; k < programs.size(); ++k) {
      const Program& program = programs[(k + round) % programs.size()];
      for (const bool paced : {true, false}) {
        runs[program.name + (paced ? "/paced" : "/burst")].push_back(
            run_lines(session, program, paced ? PACED_LINES : BURST_LINES, paced));
      }
      for (int i = 0; i < FIRST_MOTION_RUNS; ++i)
        first_motion_ms[program.name].push_back(run_first_motion(session, program));
      for (int i = 0; i < KEY_RELEASE_RUNS; ++i) {
        const KeyFigures key = run_key_release(session, program, other_client, program.name != "floor");
        line_to_press_ms[program.name].push_back(key.line_to_press_ms);
        if (program.name == "floor") continue;
        key_to_release_ms[program.name].push_back(key.key_to_release_ms);
        key_to_observer_ms[program.name].push_back(key.key_to_observer_ms);
      }
    }
    if (with_xdotool) xdotool_runs.push_back(run_lines(session, {"xdotool", ""}, XDOTOOL_LINES, true));
  }
  std::fprintf(stderr, "idle and start-up\n");
  const IdleFigures idle_done = run_idle(session, programs[1], false);
  const IdleFigures idle_pending = run_idle(session, programs[1], true);
  const IdleFigures idle_floor = run_idle(session, programs[0], false);
  const IdleFigures idle_typing = run_idle(session, programs[1], false, other_client);
  std::vector<double> startup_swipedrag, startup_floor;
  for (int i = 0; i < 5; ++i) {
    startup_floor.push_back(run_startup(session, programs[0]));
    startup_swipedrag.push_back(run_startup(session, programs[1]));
  }

  auto pooled = [&](const std::string& key) {
    std::vector<double> all;
    for (const RunFigures& f : runs[key]) all.insert(all.end(), f.latency_us.begin(), f.latency_us.end());
    return all;
  };
  for (const Program& program : programs)
    write_cdf(out / (program.name + "-paced.cdf"), pooled(program.name + "/paced"));

  // Every ratio is taken per round against the floor of the same round; the
  // table gives the median of the rounds' ratios and their range.
  auto ratios = [&](const std::string& name, const std::string& mode, auto field) {
    std::vector<double> r;
    for (int i = 0; i < rounds; ++i) r.push_back(field(runs[name + "/" + mode][i]) / field(runs["floor/" + mode][i]));
    return r;
  };
  auto values = [&](const std::string& name, const std::string& mode, auto field) {
    std::vector<double> v;
    for (const RunFigures& f : runs[name + "/" + mode]) v.push_back(field(f));
    return v;
  };
  auto range = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.2f–%.2f", v.front(), v.back());
    return std::string(text);
  };
  const auto p50 = [](const RunFigures& f) { return percentile(f.latency_us, 0.5); };
  const auto p90 = [](const RunFigures& f) { return percentile(f.latency_us, 0.9); };
  const auto p99 = [](const RunFigures& f) { return percentile(f.latency_us, 0.99); };
  const auto makespan = [](const RunFigures& f) { return f.makespan_us_per_line; };
  const auto switches = [](const RunFigures& f) { return f.switches_per_line; };
  const auto cpu = [](const RunFigures& f) { return f.cpu_ms; };
  const auto anon = [](const RunFigures& f) { return double(f.anon_kb); };
  const auto hwm = [](const RunFigures& f) { return double(f.hwm_kb); };

  std::ostringstream table;
  char row[1024];
  // Absolute figures: median over the rounds, and the range of the rounds.
  table << "| program | p50 (µs) | p90 (µs) | p99 (µs) | burst makespan per line (µs) | context switches per line | "
           "CPU for "
        << PACED_LINES
        << " paced lines (ms) | RssAnon (KiB) | peak RSS (KiB) |\n|---|---|---|---|---|---|---|---|---|\n";
  for (const Program& program : programs) {
    const std::string& n = program.name;
    std::snprintf(
        row, sizeof row,
        "| %s | %.0f (%.0f–%.0f) | %.0f (%.0f–%.0f) | %.0f (%.0f–%.0f) | %.1f | %.2f | %.1f | %.0f | %.0f |\n",
        n.c_str(), median(values(n, "paced", p50)), percentile(values(n, "paced", p50), 0),
        percentile(values(n, "paced", p50), 1), median(values(n, "paced", p90)), percentile(values(n, "paced", p90), 0),
        percentile(values(n, "paced", p90), 1), median(values(n, "paced", p99)), percentile(values(n, "paced", p99), 0),
        percentile(values(n, "paced", p99), 1), median(values(n, "burst", makespan)),
        median(values(n, "paced", switches)), median(values(n, "paced", cpu)), median(values(n, "paced", anon)),
        median(values(n, "paced", hwm)));
    table << row;
  }
  if (!xdotool_runs.empty()) {
    std::vector<double> x50;
    for (const RunFigures& f : xdotool_runs) x50.push_back(percentile(f.latency_us, 0.5));
    std::snprintf(row, sizeof row, "| xdotool loop (%d lines) | %.0f | | | | | | | |\n", XDOTOOL_LINES, median(x50));
    table << row;
  }
  table << "\nRatios against the floor of the same round: median of the " << rounds
        << " rounds (range).\n\n| program | p50 | p90 | p99 | burst makespan per line | context switches per line "
           "| CPU | RssAnon | peak RSS |\n|---|---|---|---|---|---|---|---|---|\n";
  for (const Program& program : programs) {
    if (program.name == "floor") continue;
    const std::string& n = program.name;
    std::string cells;
    for (const auto& [mode, field] :
         std::vector<std::pair<std::string, double (*)(const RunFigures&)>>{{"paced", p50},
                                                                            {"paced", p90},
                                                                            {"paced", p99},
                                                                            {"burst", makespan},
                                                                            {"paced", switches},
                                                                            {"paced", cpu},
                                                                            {"paced", anon},
                                                                            {"paced", hwm}}) {
      const std::vector<double> r = ratios(n, mode, field);
      char cell[96];
      std::snprintf(cell, sizeof cell, " %.2f× (%s) |", median(r), range(r).c_str());
      cells += cell;
    }
    table << "| " << n << " |" << cells << "\n";
  }
  table << "| target | ≤ 1.1× | ≤ 1.3× | ≤ 1.5× | ≤ 1.1× | ≤ 2 a line | ≤ 1.3× | ≤ 1.5× | |\n";
  if (!xdotool_runs.empty()) {
    std::vector<double> x50;
    for (const RunFigures& f : xdotool_runs) x50.push_back(percentile(f.latency_us, 0.5));
    std::snprintf(row, sizeof row, "\nxdotool loop p50 / swipedrag p50: %.1f× (target ≥ 10×).\n",
                  median(x50) / median(values("swipedrag", "paced", p50)));
    table << row;
  }
  table << "\nContext switches per line of each thread, paced (voluntary + involuntary, median of the rounds; "
           "threads in the order they were started):\n\n";
  for (const Program& program : programs) {
    std::string cells;
    const std::vector<RunFigures>& paced_runs = runs[program.name + "/paced"];
    for (std::size_t t = 0; t < paced_runs.front().thread_switches_per_line.size(); ++t) {
      std::vector<double> voluntary, involuntary;
      for (const RunFigures& f : paced_runs) {
        if (t >= f.thread_switches_per_line.size()) continue;
        voluntary.push_back(f.thread_switches_per_line[t].first);
        involuntary.push_back(f.thread_switches_per_line[t].second);
      }
      char cell[64];
      std::snprintf(cell, sizeof cell, "%s%.2f + %.2f", t ? ", " : "", median(voluntary), median(involuntary));
      cells += cell;
    }
    table << "- " << program.name << ": " << cells << "\n";
  }
  std::snprintf(row, sizeof row,
                "\nIdle %d s after a finished drag: swipedrag %ld context switches and %.2f ms of CPU, floor %ld and "
                "%.2f ms; with a release pending at its start: swipedrag %ld and %.2f ms (the release's own).\n",
                IDLE_SECONDS, idle_done.switches, idle_done.cpu_ms, idle_floor.switches, idle_floor.cpu_ms,
                idle_pending.switches, idle_pending.cpu_ms);
  table << row;
  std::snprintf(row, sizeof row,
                "Idle %d s after a finished drag while another client types a key and moves the pointer ten times a "
                "second: swipedrag %ld context switches and %.2f ms of CPU.\n",
                IDLE_SECONDS, idle_typing.switches, idle_typing.cpu_ms);
  table << row;
  std::snprintf(row, sizeof row, "Start-up, exec to first press (median of 5): swipedrag %.1f ms, floor %.1f ms.\n",
                median(startup_swipedrag), median(startup_floor));
  table << row;

  table << "\nPress to first motion at the observer, the begin and an update in one write (median of "
        << rounds * FIRST_MOTION_RUNS << ", range; ratio of medians against the floor):";
  for (const Program& program : programs) {
    const std::vector<double>& v = first_motion_ms[program.name];
    std::snprintf(row, sizeof row, "%s %s %.2f ms (%s, %.0f×)", program.name == "floor" ? "" : ";",
                  program.name.c_str(), median(v), range(v).c_str(), median(v) / median(first_motion_ms["floor"]));
    table << row;
  }
  table << ".\n";

  table << "\nOne hop through the program to the left button at the observer (median of " << rounds * KEY_RELEASE_RUNS
        << ", range): the begin line's write to the press, and, while the press is held, another client's key "
           "(XTest) from its write to the release, which only the X server tells of (beside the key's own "
           "arrival at the observer); ratios against the floor's line to press:";
  const double floor_press = median(line_to_press_ms["floor"]);
  for (const Program& program : programs) {
    const std::vector<double>& press = line_to_press_ms[program.name];
    std::snprintf(row, sizeof row, "%s %s: line to press %.3f ms (%s, %.2f×)", program.name == "floor" ? "" : ";",
                  program.name.c_str(), median(press), range(press).c_str(), median(press) / floor_press);
    table << row;
    if (program.name == "floor") continue;
    const std::vector<double>& key = key_to_release_ms[program.name];
    const std::vector<double>& own = key_to_observer_ms[program.name];
    // A build that does not hear of other input from the X server never
    // releases on the key (noted as -1).
    if (std::none_of(key.begin(), key.end(), [](double ms) { return ms >= 0; })) {
      table << ", another client's key does not release";
      continue;
    }
    std::snprintf(row, sizeof row, ", key to release %.3f ms (%s, %.2f×; the key itself %.3f ms)", median(key),
                  range(key).c_str(), median(key) / floor_press, median(own));
    table << row;
  }
  table << ".\n";
  XCloseDisplay(other_client);

  std::ofstream(out / "table.md") << table.str();
  std::printf("%s", table.str().c_str());
  return 0;
}
