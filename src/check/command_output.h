#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace swipedrag {

// What a command printed, and how it ended.
struct CommandOutput {
  std::string out;
  std::string err;
  // The exit status; 128 + N when signal N ended it.
  int status = -1;
  // It had not ended within the time limit, and was killed with the whole
  // process group it started in; `out` and `err` hold what came before.
  bool timed_out = false;
};

// Runs `args` (found through PATH) with no input and waits for it to end, or
// for `limit` at most; nothing when it can not be started. It runs in a
// process group of its own, so that a child it left holding its output is
// killed with it at the limit.
std::optional<CommandOutput> run_command(const std::vector<std::string>& args,
                                         std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Where PATH finds the program `name`, or nothing.
std::optional<std::string> find_on_path(const std::string& name);

}  // namespace swipedrag
