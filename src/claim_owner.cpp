/*
 * Asks an X server which window owns the claim selection and which process is behind that window.
 * The result fills up in steps: a pid is looked for only when there is an owner, and an owner only
 * when the display could be opened.
 */
#include "claim_owner.h"

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include "display_claim.h"

namespace swipedrag {

std::optional<pid_t> pid_of_window_owner(Display* display, Window window) {
  int event_base = 0, error_base = 0;
  if (!XResQueryExtension(display, &event_base, &error_base)) return std::nullopt;
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(display, 1, &spec, &count, &values) != Success) return std::nullopt;
  std::optional<pid_t> pid;
  // Stops at the first usable pid; a value that carries none gives -1 and is passed over.
  for (long i = 0; i < count && !pid; ++i) {
    const pid_t found = XResGetClientPid(&values[i]);
    if (found > 0) pid = found;
  }
  XResClientIdsDestroy(count, values);
  return pid;
}

ClaimOwner ask_claim_owner(const std::string& display_name) {
  ClaimOwner result;
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return result;
  result.answered = true;
  const Window owner = XGetSelectionOwner(display, XInternAtom(display, CLAIM_SELECTION_NAME, False));
  if (owner != None) {
    result.claimed = true;
    result.pid = pid_of_window_owner(display, owner);
  }
  XCloseDisplay(display);
  return result;
}

}  // namespace swipedrag
