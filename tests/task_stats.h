#pragma once

// What the kernel counts of a thread, read from /proc, for the stress tests
// and the benchmarks.

#include <filesystem>
#include <fstream>
#include <string>

namespace swipedrag {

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

}  // namespace swipedrag
