#pragma once

#include <functional>
#include <ostream>
#include <string>

namespace swipedrag {

// One step of the path from the touchpad to the pointer, as the check
// found it.
struct CheckStep {
  enum class Mark {
    Ok,
    Failed,
    // Not checked, because an earlier step failed or says it can not matter.
    Skipped,
  };
  std::string name;
  Mark mark = Mark::Ok;
  // What was found; for a failed step, also what to do.
  std::string text;
};

// "ok    NAME: TEXT", "FAIL  NAME: TEXT" or "--    NAME: TEXT".
std::string format_step(const CheckStep& step);

// Checks the session this process runs in, as swipedrag would find it, and
// gives each step to `found` as soon as it is known: the session type and
// the X display, swipedrag on that X server, the login session swipedrag
// follows, the tools it runs, and the touchpad on the seat it reads.
// `udev_rule` is where the installation put swipedrag's udev rule. Each
// question to the outside (the X server, logind, the libinput tool and
// library) has a time limit, and a step that got no answer says so. Reads
// no events from any input device and changes nothing.
void check_path(const std::string& udev_rule, const std::function<void(const CheckStep&)>& found);

// Prints each step's line as soon as it is known, flushed, so that a step
// that takes long shows which one it is; gives 0 when every step is right, 1
// otherwise.
int print_path_check(const std::string& udev_rule, std::ostream& out);

}  // namespace swipedrag
