#pragma once

#include <memory>

#include "session_gate.h"

namespace swipedrag {

// Follows the program's login session in logind, over the system bus, and
// opens and closes `gate` as the session becomes the active one on its seat
// and stops being it. The session is the one in XDG_SESSION_ID or, where the
// user manager started the program (GNOME, KDE Plasma) and there is none,
// the user's graphical session as logind names it (the user's Display). It
// waits for logind's signals and never asks again on its own, so it costs
// nothing while the session stays as it is.
//
// Without a system bus or logind, or with no session to follow, the gate is
// simply open, as it is when the connection to the bus is lost later.
void follow_login_session(std::shared_ptr<SessionGate> gate);

}  // namespace swipedrag
