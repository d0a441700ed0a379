/*
 * Forks twice so that the X connection the first child opens, and claims the selection with, lives
 * on in the grandchild alone. A byte on `ready` and the first child's exit status tell the
 * constructor that the claim stands. Closing `hold_` then ends the grandchild's read, and with it
 * the connection.
 */
#include "orphaned_claim.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace swipedrag::e2e {

OrphanedClaim::OrphanedClaim(const std::string& display_name) {
  int ready[2], hold[2];
  // Not for the programs the test starts: the holder ends when the test's
  // end of `hold` closes.
  if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t maker = ::fork();
  if (maker < 0) throw std::runtime_error("fork");
  if (maker == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) ::_exit(1);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, XInternAtom(display, "_SWIPEDRAG_S0", False), window, CurrentTime);
    // The server must have taken the claim before the fork, since `_exit` flushes nothing that
    // Xlib still buffers.
    XSync(display, False);
    if (::fork() == 0) {
      // The holder: keeps the connection, and ends when the test closes
      // its end of `hold`.
      ::close(ready[1]);
      char byte;
      while (::read(hold[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    const char done = 'x';
    ::_exit(::write(ready[1], &done, 1) == 1 ? 0 : 1);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  hold_ = hold[1];
  char done;
  const bool made = ::read(ready[0], &done, 1) == 1;
  ::close(ready[0]);
  int status = 0;
  ::waitpid(maker, &status, 0);
  if (!made || !WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("no orphaned claim");
}

void OrphanedClaim::release() {
  if (hold_ >= 0) ::close(hold_);
  // Makes a second call, such as the destructor's after an explicit release, close nothing.
  hold_ = -1;
}

bool someone_waits_for_the_owner(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) return false;
  const Window owner = XGetSelectionOwner(display, XInternAtom(display, "_SWIPEDRAG_S0", False));
  XWindowAttributes attributes{};
  // `all_event_masks` joins the selections of all clients, so another connection's wait shows here
  // although this one selects nothing.
  const bool waits = owner != None && XGetWindowAttributes(display, owner, &attributes) != 0 &&
                     (attributes.all_event_masks & StructureNotifyMask) != 0;
  XCloseDisplay(display);
  return waits;
}

}  // namespace swipedrag::e2e
