#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "session_gate.h"

typedef struct sd_bus sd_bus;

namespace swipedrag {

// The program's login session as logind knows it, over the system bus. The
// session is the one in XDG_SESSION_ID or, where the user manager started the
// program (GNOME, KDE Plasma) and there is none, the user's session whose
// display is the program's X display; the user's graphical session as logind
// names it (the user's Display) only when none of them is on that display.
class LoginSession {
 public:
  // Finds the session of the program on `x_display` (DISPLAY). Without a
  // system bus or logind, or with no session to follow, there is none
  // (found() is false).
  static LoginSession find(std::string_view x_display);

  LoginSession() = default;
  LoginSession(LoginSession&& other) noexcept;
  LoginSession& operator=(LoginSession&&) = delete;
  LoginSession(const LoginSession&) = delete;
  LoginSession& operator=(const LoginSession&) = delete;
  ~LoginSession();

  bool found() const { return !path_.empty(); }
  const std::string& id() const { return id_; }
  // The session's seat ("seat0", "seat1", ...); empty where it has none, or
  // where logind did not say.
  const std::string& seat() const { return seat_; }
  // A session that logind says has no seat, or is a remote one (xrdp, VNC,
  // X2Go): there is no touchpad of its own that libinput could read.
  bool has_no_touchpad() const { return seatless_ || remote_; }

 private:
  friend void follow_login_session(LoginSession session, std::shared_ptr<SessionGate> gate);

  sd_bus* bus_ = nullptr;
  std::string path_;
  std::string id_;
  std::string seat_;
  bool seatless_ = false;
  bool remote_ = false;
};

// Opens and closes `gate` as `session` becomes the active one on its seat
// and stops being it. It waits for logind's signals and never asks again on
// its own, so it costs nothing while the session stays as it is. With no
// session, the gate is simply open, as it is when the connection to the bus
// is lost later.
void follow_login_session(LoginSession session, std::shared_ptr<SessionGate> gate);

// Whether two X display names name the same display, as Xlib reads them:
// ":0", ":0.0" and "unix:0" are one display. The screen is not part of it: a
// login session has the whole server.
bool same_x_display(std::string_view a, std::string_view b);

}  // namespace swipedrag
