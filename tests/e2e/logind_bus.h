#pragma once

// A private D-Bus daemon with the stand-in logind on it (logind_stand_in),
// for the program to follow as its system bus.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace swipedrag::e2e {

// A login session of the user running the tests, as the stand-in serves it.
struct StandInSession {
  std::string id;
  bool active = true;
  // Empty for a session without a seat.
  std::string seat = "seat0";
  bool remote = false;
  // The session's X display, empty for one without (a text login).
  std::string display = "";
  // Listed still, while its processes end at a logout.
  bool closing = false;
  // A process that runs in the session (an X server that startx started
  // there), 0 for none.
  pid_t process = 0;
  // logind's Class: "user" for a login, "manager" for the user's service
  // manager (systemd 256 and later list it), "greeter", "background", ...
  std::string session_class = "user";
  // The session belongs to another user (that uid), not to the tests' own.
  std::optional<uid_t> other_user = std::nullopt;
  // logind takes its callers to run in this session: it answers
  // GetSession("") and GetSessionByPID(0) with it, as logind does with the
  // caller's own session (an ssh login that the program was started from).
  bool callers_own = false;
};

class StandInLogind {
 public:
  // `sessions` of the user running the tests; `user_display` is the id of
  // the one logind names as the user's graphical session (empty: none).
  StandInLogind(const std::string& user_display, const std::vector<StandInSession>& sessions);
  // One session `session_id` on seat0, the user's graphical session.
  StandInLogind(const std::string& session_id, bool active)
      : StandInLogind(session_id, {{.id = session_id, .active = active}}) {}
  // A logind that knows no login of the user running the tests: it answers
  // NoSuchUser for them, as logind does for a user without a session.
  struct KnowsNoUser {};
  explicit StandInLogind(KnowsNoUser);
  StandInLogind(const StandInLogind&) = delete;
  StandInLogind& operator=(const StandInLogind&) = delete;
  ~StandInLogind();

  // "DBUS_SYSTEM_BUS_ADDRESS=..." for the program's environment.
  std::string bus_environment() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + address_; }
  // Sets a session's Active property (the first session's if no id is
  // given), and signals the change as logind does.
  void set_active(bool active) { set_active(first_session_, active); }
  void set_active(const std::string& session_id, bool active);
  // From now on logind answers a read of the session's Active with an
  // error, until set_active.
  void fail_active(const std::string& session_id);
  // Ends the bus daemon, as the system bus goes away.
  void end_bus();
  // The stand-in's process, to stop it as a hung logind.
  pid_t pid() const { return logind_; }

 private:
  void tell(const std::string& line);
  void start(const std::string& user_display, const std::vector<StandInSession>& sessions, uid_t uid);

  std::string first_session_;
  std::string dir_;
  std::string address_;
  pid_t bus_ = -1;
  pid_t logind_ = -1;
  int logind_input_ = -1;
};

}  // namespace swipedrag::e2e
