#include "display_claim.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "claim_owner.h"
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

// How long a start waits for the X server to let go of a claim whose owner
// has ended: the server reads the close of a connection in its own time,
// which on a busy server is long after the process has gone (a restart of
// the user unit, a fast re-login). An owner whose process is gone but whose
// connection lives on (inherited by a child that never exec'd) keeps the
// claim past this, and the start declines then.
constexpr auto ENDED_OWNER_WAIT = std::chrono::seconds(10);

// PF_EXITING in /proc/PID/stat's flags: the process has begun to exit.
constexpr unsigned long PROCESS_EXITING = 0x4;

// Whether process `pid` has ended, or has begun to: gone, a zombie, or on
// its way out. Its X connection then closes without its doing.
bool has_ended_or_is_ending(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!stat || !std::getline(stat, text)) return true;
  // The command name in parentheses may hold spaces and parentheses itself.
  const std::size_t name_end = text.rfind(')');
  if (name_end == std::string::npos) return false;
  std::istringstream fields(text.substr(name_end + 1));
  char state = 0;
  int parent = 0, group = 0, session = 0, terminal = 0, terminal_group = 0;
  unsigned long flags = 0;
  if (!(fields >> state >> parent >> group >> session >> terminal >> terminal_group >> flags)) return false;
  return state == 'Z' || state == 'X' || (flags & PROCESS_EXITING) != 0;
}

// Waits until `window` is destroyed, as the server does when its client's
// connection has closed, or until `deadline`. The window's StructureNotify
// is selected already.
void wait_for_destroy(Display* display, Window window, std::chrono::steady_clock::time_point deadline) {
  XFlush(display);
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == DestroyNotify && event.xdestroywindow.window == window) return;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd ready{ConnectionNumber(display), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return;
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
  const auto deadline = std::chrono::steady_clock::now() + ENDED_OWNER_WAIT;
  for (;;) {
    // Looking and taking under a grab, so that two swipedrags started at the
    // same moment can not both find the selection free. Under it the server
    // reads no other connection, so the owner's window is still there when
    // it is asked about.
    XGrabServer(display);
    const Window owner = XGetSelectionOwner(display, selection);
    if (owner == None) XSetSelectionOwner(display, selection, owner_window, CurrentTime);
    // An owner whose process has ended (or is ending) has had its say: the
    // server has only not yet read the close of its connection. A live one,
    // or one whose process the server can not tell, runs there.
    const std::optional<pid_t> owner_pid = owner == None ? std::nullopt : pid_of_window_owner(display, owner);
    const bool owner_ended = owner_pid && has_ended_or_is_ending(*owner_pid);
    if (owner_ended) XSelectInput(display, owner, StructureNotifyMask);
    XUngrabServer(display);
    // Sent at once: until the server has read the ungrab it serves no other
    // connection, this program's next ones among them.
    XFlush(display);
    // Under the grab, taking a free selection at CurrentTime always succeeds.
    if (owner == None) break;
    if (!owner_ended || std::chrono::steady_clock::now() >= deadline) {
      XCloseDisplay(display);
      claim.outcome = DisplayClaim::Outcome::TakenByAnother;
      return claim;
    }
    wait_for_destroy(display, owner, deadline);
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
