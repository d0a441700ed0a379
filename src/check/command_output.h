#pragma once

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
};

// Runs `args` (found through PATH) with no input and waits for it to end;
// nothing when it can not be started.
std::optional<CommandOutput> run_command(const std::vector<std::string>& args);

// Where PATH finds the program `name`, or nothing.
std::optional<std::string> find_on_path(const std::string& name);

}  // namespace swipedrag
