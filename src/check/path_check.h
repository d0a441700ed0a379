#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace swipedrag {

// One step of the path from the touchpad to the pointer, as the check
// found it.
struct CheckStep {
  enum class Mark {
    Ok,
    Failed,
    // Not checked, because an earlier step failed.
    Skipped,
  };
  std::string name;
  Mark mark = Mark::Ok;
  // What was found; for a failed step, also what to do.
  std::string text;
};

// "ok    NAME: TEXT", "FAIL  NAME: TEXT" or "--    NAME: TEXT".
std::string format_step(const CheckStep& step);

// Checks the session this process runs in, as swipedrag would find it:
// the session type and the X display, swipedrag on that X server, the
// touchpad libinput lists, the login session swipedrag follows, and the
// tools it runs. `udev_rule` is where the installation put swipedrag's udev
// rule. Reads no input device itself and changes nothing.
std::vector<CheckStep> check_path(const std::string& udev_rule);

// Prints one line per step; gives 0 when every step is right, 1 otherwise.
int print_steps(const std::vector<CheckStep>& steps, std::ostream& out);

}  // namespace swipedrag
