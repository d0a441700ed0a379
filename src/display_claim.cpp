#include "display_claim.h"

#include <X11/Xlib.h>
#include <fcntl.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "program_end.h"

namespace swipedrag {

namespace {

// The X server closes its connections when it ends, at every logout: that is
// how a session ends, not a failure, so the program ends quietly with status
// 0, and a service manager that runs it sees a clean stop.
int on_lost_connection(Display*) {
  // Xlib ends the process if this returns; the end belongs to its one owner.
  if (!end_is_watched()) std::_Exit(0);
  end_program(0);
}

void wait_until_the_server_closes(Display* display) {
  for (;;) {
    // Blocks in the kernel until the server sends something: nothing at all
    // while the display is idle. A broken connection ends the program from
    // inside this call (on_lost_connection). Nothing is asked of the server
    // from here on, so no request can fail and no error can come; a
    // SelectionRequest, which nobody has reason to send, goes unanswered.
    XEvent event;
    XNextEvent(display, &event);
  }
}

}  // namespace

void end_program_on_lost_x_connection() {
  XSetIOErrorHandler(on_lost_connection);
}

DisplayClaim claim_display() {
  DisplayClaim claim;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return claim;
  claim.display_name = DisplayString(display);
  // Not for the libinput tool: a connection it inherited would outlive this
  // program by as long as the tool does, and keep the claim with it.
  ::fcntl(ConnectionNumber(display), F_SETFD, FD_CLOEXEC);

  // One claim for the whole server, whatever screen DISPLAY names: the
  // touchpad, the core pointer and XTest belong to the server, so a second
  // swipedrag on another screen would press and move for the same swipe
  // again. Screen 0 is there on every server; its selection is the one that
  // swipedrag has always taken there.
  const Atom selection = XInternAtom(display, CLAIM_SELECTION_NAME, False);
  // An owner window that is never mapped.
  const Window owner_window = XCreateSimpleWindow(display, RootWindow(display, 0), -1, -1, 1, 1, 0, 0, 0);
  // Looking and taking under a grab, so that two swipedrags started at the
  // same moment can not both find the selection free.
  XGrabServer(display);
  const Window owner = XGetSelectionOwner(display, selection);
  if (owner == None) XSetSelectionOwner(display, selection, owner_window, CurrentTime);
  XUngrabServer(display);
  // Under the grab, taking a free selection at CurrentTime always succeeds.
  if (owner != None) {
    XCloseDisplay(display);
    claim.outcome = DisplayClaim::Outcome::TakenByAnother;
    return claim;
  }
  claim.outcome = DisplayClaim::Outcome::Claimed;
  claim.connection = display;
  return claim;
}

void watch_display(const DisplayClaim& claim) {
  if (claim.connection == nullptr) return;
  std::thread(wait_until_the_server_closes, claim.connection).detach();
}

}  // namespace swipedrag
