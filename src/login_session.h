#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "session_gate.h"

typedef struct sd_bus sd_bus;

namespace swipedrag {

// The program's login session as logind knows it, over the system bus: the
// session of the user that its X display belongs to, whatever the
// environment says. A terminal multiplexer keeps the XDG_SESSION_ID of the
// login it was started in while its DISPLAY is updated, and logind's choice
// of the user's graphical session (the user's Display) ranks by class and
// type, never by seat, so either may name another session, a remote one
// included. Only a login counts (logind's class "user": not the user's
// service manager, a cron job or a greeter), and never one that is closing
// or gone, or whose Display is another X server (a nested Xephyr runs in the
// outer desktop's session). In this order:
// - the user's session whose Display is this X display;
// - the session of the X server's own process, as startx runs it in the
//   user's text login, whose Display is empty;
// - the one in XDG_SESSION_ID;
// - the user's Display, only when it is a local session with a seat.
class LoginSession {
 public:
  // How the session was found, or why there is none.
  enum class Lookup {
    // No system bus, or no logind on it: nothing says which session is
    // the program's.
    NoLogind,
    // logind runs, but lists no login of the user at all (its service
    // manager's session, or a cron job's, is none): there is none to follow
    // either.
    NoSessions,
    // logind lists sessions of the user, but none of them can be tied to
    // this display.
    NotTied,
    ByDisplay,
    ByXServerProcess,
    BySessionIdVariable,
    ByUsersDisplay,
  };

  // Finds the session of the program on `x_display` (DISPLAY).
  static LoginSession find(std::string_view x_display);

  LoginSession() = default;
  LoginSession(LoginSession&& other) noexcept;
  LoginSession& operator=(LoginSession&&) = delete;
  LoginSession(const LoginSession&) = delete;
  LoginSession& operator=(const LoginSession&) = delete;
  ~LoginSession();

  bool found() const { return !path_.empty(); }
  Lookup lookup() const { return lookup_; }
  const std::string& id() const { return id_; }
  // The session's seat ("seat0", "seat1", ...); empty where it has none, or
  // where logind did not say.
  const std::string& seat() const { return seat_; }
  // A session that logind says has no seat, or is a remote one (xrdp, VNC,
  // X2Go): there is no touchpad of its own that libinput could read.
  bool has_no_touchpad() const { return seatless_ || remote_; }
  // Whether logind counts the session active now, asked as the follower
  // asks it: one that can not be asked counts as not active.
  bool is_active() const;

 private:
  friend void follow_login_session(LoginSession session, std::shared_ptr<SessionGate> gate);

  sd_bus* bus_ = nullptr;
  std::string path_;
  std::string id_;
  std::string seat_;
  bool seatless_ = false;
  bool remote_ = false;
  Lookup lookup_ = Lookup::NoLogind;
};

// Opens and closes `gate` as `session` becomes the active one on its seat
// and stops being it. It waits for logind's signals and never asks again on
// its own, so it costs nothing while the session stays as it is. With no
// session, the gate is simply open, as it is when the connection to the bus
// is lost later.
void follow_login_session(LoginSession session, std::shared_ptr<SessionGate> gate);

}  // namespace swipedrag
