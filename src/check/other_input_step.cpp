/*
 * Asks the X server one question in a child process, which can send back only text, and turns each
 * way that can end into a step marked Ok, Failed or Skipped.
 */
#include "other_input_step.h"

#include <X11/Xlib.h>

#include "time_limit.h"
#include "x_input_watch.h"

namespace swipedrag {

namespace {

// Stands for "heard" in the child's answer: a reason is never empty.
constexpr const char* HEARD = "heard";

}  // namespace

CheckStep check_other_input(const std::string& display_name, const ClaimOwner& owner, std::chrono::milliseconds limit) {
  using Mark = CheckStep::Mark;
  // Skipped keeps the exit status as it is; check_display has already reported this server as
  // Failed.
  if (!owner.answered) return {"other input", Mark::Skipped, "not checked: no X server to ask"};
  // Empty text means the display did not open, so an empty reason must be sent as HEARD to stay
  // distinct.
  const TimedAnswer answer = answer_within(limit, [&]() -> std::string {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return "";
    const std::string reason = why_other_input_is_unheard(display);
    XCloseDisplay(display);
    return reason.empty() ? HEARD : reason;
  });
  // Whole seconds: a limit of 10000 ms prints as 10, one under 1000 ms as 0.
  if (answer.outcome == TimedAnswer::Outcome::TimedOut) {
    return {"other input", Mark::Failed,
            "the X server did not answer within " + std::to_string(limit.count() / 1000) +
                " s whether it has XInput 2; to do: run this again once the desktop answers"};
  }
  // Tested before the comparison with HEARD, which empty text would fail too, giving a Failed step
  // without a reason.
  if (answer.outcome != TimedAnswer::Outcome::Answered || answer.text.empty()) {
    return {"other input", Mark::Skipped, "not checked: the X server does not answer now"};
  }
  if (answer.text != HEARD) {
    return {"other input", Mark::Failed,
            answer.text +
                ", so a key, a click or another mouse ends a drag only where libinput reads that device; to do: "
                "use an X server with XInput 2 (every X.Org server since 1.10 has it)"};
  }
  return {"other input", Mark::Ok,
          "the X server tells swipedrag of keys, clicks and other pointers during a drag (XInput 2), so they end "
          "it at once, without access to those devices"};
}

}  // namespace swipedrag
