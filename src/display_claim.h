#pragma once

#include <string>

typedef struct _XDisplay Display;

namespace swipedrag {

// The selection that a running swipedrag owns on its X server: whoever asks
// the server who owns it finds the one that runs there.
inline constexpr const char* CLAIM_SELECTION_NAME = "_SWIPEDRAG_S0";

// The program's own connection to its X display, beside the worker's. It
// serves two ends that X clients which must exist once per display have
// always served this way (window managers with WM_S0, compositors with
// _NET_WM_CM_S0):
// - it owns the selection _SWIPEDRAG_S0, the one of screen 0 whichever
//   screen DISPLAY names, so a second swipedrag on the same X server sees
//   the owner and leaves. The server gives the selection up when this
//   connection closes, however the program ended, so nothing is left behind
//   that could block the next start;
// - a thread of its own waits on it until the server closes it, so the
//   program ends with its X server at once, even while the touchpad is
//   still and the worker has nothing to send.
struct DisplayClaim {
  enum class Outcome {
    Claimed,
    // Another swipedrag owns the selection on this X server.
    TakenByAnother,
    // The display can not be opened; the worker finds that out too, and says
    // so in its own words.
    NoDisplay,
  };
  Outcome outcome = Outcome::NoDisplay;
  // Owned until the program ends; only set when claimed.
  Display* connection = nullptr;
  std::string display_name;
};

// Opens the program's own connection to DISPLAY and claims its X server.
DisplayClaim claim_display();

// From now on a connection to the X server that breaks ends the program,
// whichever thread's connection it is: quietly and with status 0, since the
// server ends at every logout. Xlib can not go on after that in any case.
// Call before the first connection is opened.
void end_program_on_lost_x_connection();

// Starts the thread that waits on the claim's connection. Only once the end
// thread runs (watch_for_end), since a lost connection ends the program
// there.
void watch_display(const DisplayClaim& claim);

}  // namespace swipedrag
