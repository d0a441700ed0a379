// End-to-end figures of swipedrag next to baselines run in the same session,
// on the same Xvfb, fed the same lines the same way:
//   floor     a minimal single-threaded reader that calls XTest and XFlush
//             per line (bench/floor.cpp);
//   xdotool   a shell loop that runs `xdotool mousemove_relative` per line.
// Every program reads `stdbuf -o0 libinput debug-events`, where `libinput`
// is a stand-in that copies a FIFO this harness writes to. Latency is from
// the write of an update line to the arrival of the XInput2 raw motion event
// it causes at an observer client, both on CLOCK_MONOTONIC.
//   latency_bench OUT_DIR [ROUNDS]

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/e2e/x_display.h"
#include "../tests/task_stats.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using swipedrag::e2e::monotonic_ns;

constexpr int PACED_LINES = 3000;
constexpr int BURST_LINES = 10000;
constexpr int XDOTOOL_LINES = 300;  // each line costs it a process
constexpr int LINES_PER_SECOND = 150;
constexpr int IDLE_SECONDS = 10;

const std::string BEGIN = " event7   GESTURE_SWIPE_BEGIN     +2.345s\t3\n";
const std::string END_CANCELLED = " event7   GESTURE_SWIPE_END       +2.501s\t3 cancelled\n";
const std::string RIGHT = " event7   GESTURE_SWIPE_UPDATE    +2.357s\t3  5.00/ 0.00 ( 9.01/ 2.00 unaccelerated)\n";
const std::string LEFT = " event7   GESTURE_SWIPE_UPDATE    +2.367s\t3 -5.00/ 0.00 (-9.01/ 2.00 unaccelerated)\n";

void sleep_until_ns(std::int64_t deadline) {
  timespec at{static_cast<time_t>(deadline / 1'000'000'000), static_cast<long>(deadline % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
  }
}

// Raw motion and button events as an ordinary client receives them.
class Listener {
 public:
  explicit Listener(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
    if (display_ == nullptr) std::abort();
    opcode_ = swipedrag::e2e::select_raw_events(display_, {XI_RawMotion, XI_RawButtonPress});
    thread_ = std::thread([this] { loop(); });
  }
  ~Listener() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(display_);
  }
  std::size_t motions() {
    std::lock_guard lock(mutex_);
    return motion_ns_.size();
  }
  std::int64_t motion_at(std::size_t i) {
    std::lock_guard lock(mutex_);
    return motion_ns_.at(i);
  }
  std::int64_t first_press_after(std::int64_t t) {
    std::lock_guard lock(mutex_);
    for (const std::int64_t p : press_ns_) {
      if (p >= t) return p;
    }
    return 0;
  }

 private:
  void loop() {
    pollfd ready{ConnectionNumber(display_), POLLIN, 0};
    while (!stop_) {
      if (XPending(display_) == 0 && ::poll(&ready, 1, 20) <= 0) continue;
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        const std::int64_t now = monotonic_ns();
        if (event.xcookie.type != GenericEvent || event.xcookie.extension != opcode_) continue;
        std::lock_guard lock(mutex_);
        if (event.xcookie.evtype == XI_RawMotion) motion_ns_.push_back(now);
        if (event.xcookie.evtype == XI_RawButtonPress) press_ns_.push_back(now);
      }
    }
  }

  Display* display_;
  int opcode_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::int64_t> motion_ns_;
  std::vector<std::int64_t> press_ns_;
  std::thread thread_;
};

// What /proc says of a process, summed over its threads.
struct ProcessCost {
  long context_switches = 0;
  std::int64_t cpu_ns = 0;
};

ProcessCost cost_of(pid_t pid) {
  ProcessCost cost;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    cost.context_switches += swipedrag::context_switches(task.path());
    std::ifstream schedstat(task.path() / "schedstat");
    std::int64_t on_cpu = 0;
    schedstat >> on_cpu;
    cost.cpu_ns += on_cpu;
  }
  return cost;
}

long status_kb(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == field + ":") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  }
  return 0;
}

// Memory that is the process's own doing: heap, stacks and data, without
// the pages of the shared libraries, which on a desktop every other X client
// maps too.
long anonymous_kb(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  while (rollup >> key) {
    if (key == "Anonymous:") {
      long kb = 0;
      rollup >> kb;
      return kb;
    }
  }
  return 0;
}

enum class Program { Swipedrag, Floor, Xdotool };
const char* name_of(Program p) {
  return p == Program::Swipedrag ? "swipedrag" : p == Program::Floor ? "floor" : "xdotool";
}

class Session {
 public:
  Session() : listener_(server_.name()) {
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

  Listener& listener() { return listener_; }

  // Starts the program reading the event source; gives the pid to measure.
  pid_t start(Program program) {
    ::unlink(fifo_.c_str());
    ::mkfifo(fifo_.c_str(), 0600);
    children_.clear();
    if (program == Program::Swipedrag) return spawn({SWIPEDRAG_BINARY}, -1);
    int ends[2];
    if (::pipe(ends) != 0) std::abort();
    spawn({"stdbuf", "-o0", "libinput", "debug-events"}, -1, ends[1]);
    ::close(ends[1]);
    pid_t measured;
    if (program == Program::Floor) {
      measured = spawn({FLOOR_BINARY}, ends[0]);
    } else {
      measured = spawn({"bash", "-c",
                        "while IFS=$' \\t/' read -r _ _ _ _ dx dy _; do "
                        "xdotool mousemove_relative -- \"${dx%.*}\" \"${dy%.*}\"; done"},
                       ends[0]);
    }
    ::close(ends[0]);
    return measured;
  }

  // Blocks until the stand-in has opened the FIFO.
  void open_events() { events_ = ::open(fifo_.c_str(), O_WRONLY); }
  void write_line(const std::string& line) {
    if (::write(events_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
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
  Listener listener_;
  fs::path dir_;
  std::string fifo_;
  int events_ = -1;
  std::vector<std::string> env_strings_;
  std::vector<char*> env_;
  std::vector<pid_t> children_;
};

struct RunFigures {
  std::vector<double> latency_us;
  double switches_per_line = 0;
  double cpu_ms = 0;
  long rss_kb_before = 0, rss_kb_after = 0, hwm_kb = 0, anonymous_kb_after = 0;
};

RunFigures run_lines(Session& session, Program program, int lines, bool paced) {
  Listener& listener = session.listener();
  const pid_t pid = session.start(program);
  session.open_events();
  for (int i = 0; i < 40; ++i) {  // warm up every process of the chain
    session.write_line(i % 2 ? LEFT : RIGHT);
    ::usleep(2000);
  }
  ::usleep(300'000);
  RunFigures figures;
  const std::size_t first = listener.motions();
  const ProcessCost before = cost_of(pid);
  figures.rss_kb_before = status_kb(pid, "VmRSS");
  std::vector<std::int64_t> written(lines);
  const std::int64_t start = monotonic_ns();
  for (int i = 0; i < lines; ++i) {
    if (paced) sleep_until_ns(start + std::int64_t{i} * 1'000'000'000 / LINES_PER_SECOND);
    written[i] = monotonic_ns();
    session.write_line(i % 2 ? LEFT : RIGHT);
  }
  const std::int64_t deadline = monotonic_ns() + 20'000'000'000;
  while (listener.motions() < first + lines && monotonic_ns() < deadline) ::usleep(1000);
  const ProcessCost after = cost_of(pid);
  figures.rss_kb_after = status_kb(pid, "VmRSS");
  figures.hwm_kb = status_kb(pid, "VmHWM");
  figures.anonymous_kb_after = anonymous_kb(pid);
  figures.switches_per_line = double(after.context_switches - before.context_switches) / lines;
  figures.cpu_ms = double(after.cpu_ns - before.cpu_ns) / 1e6;
  const std::size_t got = std::min<std::size_t>(listener.motions() - first, lines);
  for (std::size_t i = 0; i < got; ++i)
    figures.latency_us.push_back((listener.motion_at(first + i) - written[i]) / 1e3);
  if (got < static_cast<std::size_t>(lines))
    std::fprintf(stderr, "%s: only %zu of %d moves arrived\n", name_of(program), got, lines);
  session.finish();
  return figures;
}

struct IdleFigures {
  long switches = 0;
  double cpu_ms = 0;
};

// The stream stays open and silent for IDLE_SECONDS after a drag.
IdleFigures run_idle(Session& session, Program program, bool release_pending) {
  const pid_t pid = session.start(program);
  session.open_events();
  session.write_line(BEGIN);
  session.write_line(RIGHT);
  session.write_line(" event7   GESTURE_SWIPE_END       +2.501s\t3\n");
  ::usleep(release_pending ? 50'000 : 1'000'000);
  const ProcessCost before = cost_of(pid);
  ::sleep(IDLE_SECONDS);
  const ProcessCost after = cost_of(pid);
  session.finish();
  return {after.context_switches - before.context_switches, double(after.cpu_ns - before.cpu_ns) / 1e6};
}

// From exec to the first press arriving, when the first line is a begin.
double run_startup(Session& session, Program program) {
  const std::int64_t started = monotonic_ns();
  session.start(program);
  session.open_events();
  session.write_line(BEGIN);
  const std::int64_t deadline = started + 5'000'000'000;
  std::int64_t pressed = 0;
  while ((pressed = session.listener().first_press_after(started)) == 0 && monotonic_ns() < deadline) ::usleep(200);
  session.write_line(END_CANCELLED);
  session.finish();
  return pressed ? (pressed - started) / 1e6 : -1;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: latency_bench OUT_DIR [ROUNDS]\n");
    return 64;
  }
  const fs::path out = argv[1];
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  fs::create_directories(out);
  Session session;

  const Program programs[] = {Program::Floor, Program::Swipedrag, Program::Xdotool};
  std::map<std::string, std::vector<double>> all;       // "program/mode" -> latencies
  std::map<std::string, std::vector<RunFigures>> runs;  // "program/mode" -> per round
  for (int round = 0; round < rounds; ++round) {
    std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
    for (const Program program : programs) {
      for (const bool paced : {true, false}) {
        const int lines = program == Program::Xdotool ? XDOTOOL_LINES : paced ? PACED_LINES : BURST_LINES;
        const std::string key = std::string(name_of(program)) + (paced ? "/paced" : "/burst");
        RunFigures figures = run_lines(session, program, lines, paced);
        all[key].insert(all[key].end(), figures.latency_us.begin(), figures.latency_us.end());
        runs[key].push_back(std::move(figures));
      }
    }
  }
  std::fprintf(stderr, "idle and start-up\n");
  const IdleFigures idle_done = run_idle(session, Program::Swipedrag, false);
  const IdleFigures idle_pending = run_idle(session, Program::Swipedrag, true);
  const IdleFigures idle_floor = run_idle(session, Program::Floor, false);
  std::vector<double> startup_swipedrag, startup_floor;
  for (int i = 0; i < 5; ++i) {
    startup_floor.push_back(run_startup(session, Program::Floor));
    startup_swipedrag.push_back(run_startup(session, Program::Swipedrag));
  }

  for (const auto& [key, values] : all) {
    std::string file = key;
    std::replace(file.begin(), file.end(), '/', '-');
    write_cdf(out / (file + ".cdf"), values);
  }

  // Ratios per round against the floor of the same round, then their median.
  auto round_ratio = [&](const std::string& mode, double p, const std::string& program) {
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) {
      ratios.push_back(percentile(runs[program + "/" + mode][r].latency_us, p) /
                       percentile(runs["floor/" + mode][r].latency_us, p));
    }
    return median(ratios);
  };
  auto figure = [&](const std::string& key, auto field) {
    std::vector<double> v;
    for (const RunFigures& f : runs[key]) v.push_back(field(f));
    return median(v);
  };

  std::ostringstream table;
  table << "| figure | swipedrag | floor | xdotool loop | swipedrag / floor | target |\n|---|---|---|---|---|---|\n";
  char row[512];
  for (const char* mode : {"paced", "burst"}) {
    const std::string m = mode;
    for (const auto& [label, p] : {std::pair{"p50", 0.5}, std::pair{"p99", 0.99}, std::pair{"max", 1.0}}) {
      const double sd = percentile(all["swipedrag/" + m], p), fl = percentile(all["floor/" + m], p),
                   xd = percentile(all["xdotool/" + m], p);
      const char* target = m == "paced" && std::string(label) == "p50"   ? "≤ 1.1× floor, ≥ 10× below xdotool"
                           : m == "paced" && std::string(label) == "p99" ? "≤ 1.3× floor"
                                                                         : "";
      std::snprintf(row, sizeof row,
                    "| latency %s, %s (µs) | %.0f | %.0f | %.0f | %.2f× (per-round median %.2f×) | %s |\n", label, mode,
                    sd, fl, xd, sd / fl, p >= 1.0 ? sd / fl : round_ratio(m, p, "swipedrag"), target);
      table << row;
    }
  }
  std::snprintf(row, sizeof row, "| xdotool loop p50 / swipedrag p50, paced | | | | %.1f× | ≥ 10× |\n",
                percentile(all["xdotool/paced"], 0.5) / percentile(all["swipedrag/paced"], 0.5));
  table << row;
  const double sw_cs = figure("swipedrag/paced", [](const RunFigures& f) { return f.switches_per_line; });
  const double fl_cs = figure("floor/paced", [](const RunFigures& f) { return f.switches_per_line; });
  std::snprintf(row, sizeof row, "| context switches per line, all threads, paced | %.2f | %.2f | | %.2f× | ≤ 2 |\n",
                sw_cs, fl_cs, sw_cs / fl_cs);
  table << row;
  const double sw_cpu = figure("swipedrag/paced", [](const RunFigures& f) { return f.cpu_ms; });
  const double fl_cpu = figure("floor/paced", [](const RunFigures& f) { return f.cpu_ms; });
  std::snprintf(row, sizeof row, "| CPU time for %d lines at %d/s (ms) | %.1f | %.1f | | %.2f× | ≤ 1.3× |\n",
                PACED_LINES, LINES_PER_SECOND, sw_cpu, fl_cpu, sw_cpu / fl_cpu);
  table << row;
  for (const char* mode : {"paced", "burst"}) {
    const std::string m = mode;
    const int lines = m == "paced" ? PACED_LINES : BURST_LINES;
    const auto rss = [](const RunFigures& f) { return double(f.rss_kb_after); };
    const auto hwm = [](const RunFigures& f) { return double(f.hwm_kb); };
    const auto own = [](const RunFigures& f) { return double(f.anonymous_kb_after); };
    const auto growth = [](const RunFigures& f) { return double(f.rss_kb_after - f.rss_kb_before); };
    const double sw_rss = figure("swipedrag/" + m, rss), fl_rss = figure("floor/" + m, rss);
    const double sw_hwm = figure("swipedrag/" + m, hwm), fl_hwm = figure("floor/" + m, hwm);
    const double sw_own = figure("swipedrag/" + m, own), fl_own = figure("floor/" + m, own);
    std::snprintf(row, sizeof row,
                  "| RSS after %d lines, %s; peak (KiB) | %.0f; %.0f | %.0f; %.0f | | %.2f×; %.2f× | ≤ 1.2× |\n", lines,
                  mode, sw_rss, sw_hwm, fl_rss, fl_hwm, sw_rss / fl_rss, sw_hwm / fl_hwm);
    table << row;
    std::snprintf(row, sizeof row,
                  "| anonymous memory (heap, stacks) after %d lines, %s (KiB) | %.0f | %.0f | | %.2f× | |\n", lines,
                  mode, sw_own, fl_own, sw_own / fl_own);
    table << row;
    std::snprintf(row, sizeof row, "| RSS growth over those %d lines, %s (KiB) | %.0f | %.0f | | | 0 |\n", lines, mode,
                  figure("swipedrag/" + m, growth), figure("floor/" + m, growth));
    table << row;
  }
  std::snprintf(row, sizeof row,
                "| idle %d s after a finished drag: context switches, CPU (ms) | %ld, %.2f | %ld, %.2f | | | 0, 0 |\n",
                IDLE_SECONDS, idle_done.switches, idle_done.cpu_ms, idle_floor.switches, idle_floor.cpu_ms);
  table << row;
  std::snprintf(row, sizeof row,
                "| idle %d s with a release pending at its start: context switches, CPU (ms) | %ld, %.2f | | | | the "
                "release's own |\n",
                IDLE_SECONDS, idle_pending.switches, idle_pending.cpu_ms);
  table << row;
  std::snprintf(row, sizeof row, "| start-up: exec to first press (ms, median of 5) | %.1f | %.1f | | %.2f× | |\n",
                median(startup_swipedrag), median(startup_floor), median(startup_swipedrag) / median(startup_floor));
  table << row;

  std::ofstream(out / "table.md") << table.str();
  std::printf("%s", table.str().c_str());
  return 0;
}
