#pragma once

// What the kernel tells of a process and counts of its threads, read from
// /proc, for the stress tests, the end-to-end tests and the benchmarks.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace swipedrag {

// The parent of process `pid`, 0 when it is gone.
inline pid_t parent_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("PPid:")) return static_cast<pid_t>(std::stol(line.substr(5)));
  }
  return 0;
}

// Voluntary and involuntary context switches of the thread whose /proc
// folder is `task` (/proc/PID/task/TID).
inline long context_switches(const std::filesystem::path& task) {
  std::ifstream status(task / "status");
  long total = 0;
  std::string key;
  while (status >> key) {
    if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
      long n = 0;
      status >> n;
      total += n;
    }
  }
  return total;
}

// The context switches of every thread of `pid`, by thread id.
inline std::map<int, long> switches_of(pid_t pid) {
  std::map<int, long> switches;
  std::error_code gone;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
    switches[std::stoi(task.path().filename())] = context_switches(task.path());
  }
  return switches;
}

// Whether the thread has left the CPU to wait for something: asleep ("S")
// and off the run queue. Only such a thread has a wait channel; one that has
// just said it will sleep, or was preempted on its way there, shows "S" too
// but no wait channel ("0"), and it still runs (and switches) once more.
inline bool waits_off_the_cpu(const std::filesystem::path& task) {
  std::ifstream stat(task / "stat");
  std::string line;
  std::getline(stat, line);
  const auto after_name = line.rfind(')');
  if (after_name == std::string::npos || line.compare(after_name, 3, ") S") != 0) return false;
  std::ifstream wchan_file(task / "wchan");
  std::string wchan;
  std::getline(wchan_file, wchan);
  return !wchan.empty() && wchan != "0";
}

// The context switches of every thread of `pid` once all of them wait off
// the CPU, seen so twice in a row with no switch in between: from then on a
// switch of any of them is a wake-up. Asked every 20 ms; nothing if that
// has not happened within `limit` (a thread that keeps waking, or the
// process has ended). A busy machine only makes this take longer.
inline std::optional<std::map<int, long>> switches_once_all_wait(pid_t pid, std::chrono::nanoseconds limit) {
  const auto task_folder = "/proc/" + std::to_string(pid) + "/task";
  const auto all_wait = [&] {
    std::error_code gone;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator(task_folder, gone)) {
      if (!waits_off_the_cpu(task.path())) return false;
      any = true;
    }
    return any && !gone;
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<std::map<int, long>> last;
  while (std::chrono::steady_clock::now() < deadline) {
    // Counted before and after looking, so that no thread switched while
    // it was looked at.
    std::map<int, long> now = switches_of(pid);
    const bool still = all_wait() && switches_of(pid) == now;
    if (!still) {
      last.reset();
    } else if (last == now) {
      return now;
    } else {
      last = std::move(now);
    }
    ::usleep(20'000);
  }
  return std::nullopt;
}

}  // namespace swipedrag
