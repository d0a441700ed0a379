#include "check/other_input_step.h"

#include <X11/Xlib.h>

#include "x_input_watch.h"

namespace swipedrag {

CheckStep check_other_input(const std::string& display_name, const ClaimOwner& owner) {
  using Mark = CheckStep::Mark;
  if (!owner.answered) return {"other input", Mark::Skipped, "not checked: no X server to ask"};
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return {"other input", Mark::Skipped, "not checked: the X server does not answer now"};
  const std::string reason = why_other_input_is_unheard(display);
  XCloseDisplay(display);
  if (!reason.empty()) {
    return {"other input", Mark::Failed,
            reason +
                ", so a key, a click or another mouse ends a drag only where libinput reads that device; to do: "
                "use an X server with XInput 2 (every X.Org server since 1.10 has it)"};
  }
  return {"other input", Mark::Ok,
          "the X server tells swipedrag of keys, clicks and other pointers during a drag (XInput 2), so they end "
          "it at once, without access to those devices"};
}

}  // namespace swipedrag
