#include "login_session.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "fatal.h"
#include "x_display_name.h"
#include "x_server_process.h"

namespace swipedrag {

namespace {

constexpr const char* LOGIND = "org.freedesktop.login1";
constexpr const char* MANAGER_PATH = "/org/freedesktop/login1";
constexpr const char* MANAGER = "org.freedesktop.login1.Manager";
constexpr const char* SESSION = "org.freedesktop.login1.Session";
constexpr const char* USER = "org.freedesktop.login1.User";

// A call's error and reply, freed when it ends. (A zeroed error is an empty
// one: SD_BUS_ERROR_NULL is a C compound literal.)
struct BusCall {
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  BusCall() = default;
  BusCall(const BusCall&) = delete;
  BusCall& operator=(const BusCall&) = delete;
  ~BusCall() {
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
  }
};

struct SessionRef {
  std::string id;
  std::string path;
};

// A property of type "s"; empty when it can not be read.
std::string string_property(sd_bus* bus, const std::string& path, const char* interface, const char* name) {
  sd_bus_error error{};
  char* value = nullptr;
  std::string result;
  if (sd_bus_get_property_string(bus, LOGIND, path.c_str(), interface, name, &error, &value) >= 0) result = value;
  std::free(value);
  sd_bus_error_free(&error);
  return result;
}

// A property of type "(so)", such as a user's Display or a session's Seat.
std::optional<SessionRef> pair_property(sd_bus* bus, const std::string& path, const char* interface, const char* name) {
  BusCall call;
  const char* id = nullptr;
  const char* object = nullptr;
  if (sd_bus_get_property(bus, LOGIND, path.c_str(), interface, name, &call.error, &call.reply, "(so)") < 0 ||
      sd_bus_message_read(call.reply, "(so)", &id, &object) < 0) {
    return std::nullopt;
  }
  return SessionRef{id, object};
}

// A session that is there and not closing: one that can be followed. A
// closing one stays listed while its processes end, active on its seat
// until another session is.
bool is_open(sd_bus* bus, const std::string& path) {
  const std::string state = string_property(bus, path, SESSION, "State");
  return !state.empty() && state != "closing";
}

// A session that a user logged in to. logind lists more: since systemd 256
// the user's service manager has a session of its own (class "manager"),
// seatless, without a display and active for good, and some distributions
// list cron's PAM sessions (class "background"); a display manager's
// greeter runs in one of class "greeter". None of them is a login whose
// seat's touchpad the program could be reading for.
bool is_login(sd_bus* bus, const char* path) {
  return string_property(bus, path, SESSION, "Class") == "user";
}

// A login that is there, not closing, and not another X server's: one that
// can be followed on `x_display`. A session whose Display names another
// server belongs to that one: a Xephyr or Xnest started from a terminal of a
// desktop runs in the desktop's session, and the session run inside the
// nested server inherits its XDG_SESSION_ID, while logind names it as the
// user's graphical session; it must not take the outer one's touchpad as its
// own. An empty Display is a text login's, which startx starts the server in;
// and where the program has no display name (DISPLAY unset, as the check may
// be run), nothing says that a session's is another one.
bool can_follow(sd_bus* bus, const std::string& path, std::string_view x_display) {
  if (!is_login(bus, path.c_str()) || !is_open(bus, path)) return false;
  const std::string display = string_property(bus, path, SESSION, "Display");
  return display.empty() || !is_x_display_name(x_display) || same_x_display(display, x_display);
}

std::optional<SessionRef> session_of_id(sd_bus* bus, const char* session_id, std::string_view x_display) {
  BusCall call;
  const char* path = nullptr;
  if (sd_bus_call_method(bus, LOGIND, MANAGER_PATH, MANAGER, "GetSession", &call.error, &call.reply, "s", session_id) <
          0 ||
      sd_bus_message_read(call.reply, "o", &path) < 0 || !can_follow(bus, path, x_display)) {
    return std::nullopt;
  }
  return SessionRef{session_id, path};
}

// The user's object; none where logind has no user of that uid (no session
// at all) or does not answer. `logind_runs` says which.
std::string user_path(sd_bus* bus, bool& logind_runs) {
  BusCall call;
  const char* path = nullptr;
  const int result = sd_bus_call_method(bus, LOGIND, MANAGER_PATH, MANAGER, "GetUser", &call.error, &call.reply, "u",
                                        static_cast<std::uint32_t>(::getuid()));
  logind_runs = result >= 0 || sd_bus_error_has_name(&call.error, "org.freedesktop.login1.NoSuchUser");
  if (result < 0 || sd_bus_message_read(call.reply, "o", &path) < 0) return {};
  return path;
}

// Whether logind lists any login of the user, closing ones included.
bool has_logins(sd_bus* bus, const std::string& user) {
  BusCall call;
  if (sd_bus_get_property(bus, LOGIND, user.c_str(), USER, "Sessions", &call.error, &call.reply, "a(so)") < 0 ||
      sd_bus_message_enter_container(call.reply, 'a', "(so)") < 0) {
    return false;
  }
  const char* id = nullptr;
  const char* path = nullptr;
  while (sd_bus_message_read(call.reply, "(so)", &id, &path) > 0) {
    if (is_login(bus, path)) return true;
  }
  return false;
}

// Among the user's sessions, the first open one on `x_display`. The walk
// goes on past sessions without a display, such as a text login.
std::optional<SessionRef> session_of_display(sd_bus* bus, const std::string& user, std::string_view x_display) {
  BusCall call;
  if (sd_bus_get_property(bus, LOGIND, user.c_str(), USER, "Sessions", &call.error, &call.reply, "a(so)") < 0 ||
      sd_bus_message_enter_container(call.reply, 'a', "(so)") < 0) {
    return std::nullopt;
  }
  const char* id = nullptr;
  const char* path = nullptr;
  while (sd_bus_message_read(call.reply, "(so)", &id, &path) > 0) {
    if (same_x_display(string_property(bus, path, SESSION, "Display"), x_display) && can_follow(bus, path, x_display)) {
      return SessionRef{id, path};
    }
  }
  return std::nullopt;
}

// The user's own open login that the X server's process runs in: startx
// starts the server in the text login it was typed in, whose Display is
// empty; a nested server runs in the outer desktop's session, which is not
// its.
std::optional<SessionRef> session_of_x_server(sd_bus* bus, std::string_view x_display) {
  const std::optional<pid_t> server = x_server_process(x_display);
  if (!server) return std::nullopt;
  BusCall call;
  const char* path = nullptr;
  if (sd_bus_call_method(bus, LOGIND, MANAGER_PATH, MANAGER, "GetSessionByPID", &call.error, &call.reply, "u",
                         static_cast<std::uint32_t>(*server)) < 0 ||
      sd_bus_message_read(call.reply, "o", &path) < 0) {
    return std::nullopt;
  }
  BusCall user_call;
  std::uint32_t uid = 0;
  const char* user_object = nullptr;
  if (sd_bus_get_property(bus, LOGIND, path, SESSION, "User", &user_call.error, &user_call.reply, "(uo)") < 0 ||
      sd_bus_message_read(user_call.reply, "(uo)", &uid, &user_object) < 0 || uid != ::getuid() ||
      !can_follow(bus, path, x_display)) {
    return std::nullopt;
  }
  return SessionRef{string_property(bus, path, SESSION, "Id"), path};
}

bool is_remote(sd_bus* bus, const std::string& path) {
  BusCall call;
  int remote = 0;
  return sd_bus_get_property_trivial(bus, LOGIND, path.c_str(), SESSION, "Remote", &call.error, 'b', &remote) >= 0 &&
         remote != 0;
}

// logind's choice of the user's graphical session, only where it is a local
// one with a seat: the first of equals wins there, an earlier ssh or xrdp
// session included, which has no touchpad of this display.
std::optional<SessionRef> users_display(sd_bus* bus, const std::string& user, std::string_view x_display) {
  const std::optional<SessionRef> display = pair_property(bus, user, USER, "Display");
  if (!display || display->id.empty() || !can_follow(bus, display->path, x_display) || is_remote(bus, display->path)) {
    return std::nullopt;
  }
  const std::optional<SessionRef> seat = pair_property(bus, display->path, SESSION, "Seat");
  if (!seat || seat->id.empty()) return std::nullopt;
  return display;
}

// A session that can not be asked any more has ended, and is not active.
bool is_active(sd_bus* bus, const std::string& path) {
  BusCall call;
  int active = 0;
  return sd_bus_get_property_trivial(bus, LOGIND, path.c_str(), SESSION, "Active", &call.error, 'b', &active) >= 0 &&
         active != 0;
}

struct Following {
  sd_bus* bus;
  std::string path;
  SessionGate* gate;
};

int on_properties_changed(sd_bus_message* message, void* userdata, sd_bus_error*) {
  const auto* following = static_cast<Following*>(userdata);
  const char* interface = nullptr;
  if (sd_bus_message_read(message, "s", &interface) < 0 || std::strcmp(interface, SESSION) != 0) return 0;
  // Asked again rather than read from the signal, which may only name the
  // property as changed.
  following->gate->set_active(is_active(following->bus, following->path));
  return 0;
}

void follow(sd_bus* bus, std::string path, std::shared_ptr<SessionGate> gate) {
  Following following{bus, std::move(path), gate.get()};
  if (sd_bus_match_signal(bus, nullptr, LOGIND, following.path.c_str(), "org.freedesktop.DBus.Properties",
                          "PropertiesChanged", on_properties_changed, &following) < 0) {
    sd_bus_flush_close_unref(bus);
    gate->set_active(true);
    return;
  }
  // Asked once the signals are subscribed to, so that no change in between
  // is missed.
  gate->set_active(is_active(bus, following.path));
  for (;;) {
    int result = sd_bus_process(bus, nullptr);
    if (result < 0) break;
    if (result > 0) continue;
    result = sd_bus_wait(bus, UINT64_MAX);
    if (result < 0 && result != -EINTR) break;
  }
  sd_bus_flush_close_unref(bus);
  print_failure("lost the connection to logind; reading the touchpad whichever session is active");
  gate->set_active(true);
}

}  // namespace

LoginSession LoginSession::find(std::string_view x_display) {
  LoginSession session;
  if (sd_bus_open_system(&session.bus_) < 0) {
    session.bus_ = nullptr;
    return session;
  }
  bool logind_runs = false;
  const std::string user = user_path(session.bus_, logind_runs);
  if (!logind_runs) return session;
  // A user without any login (a kiosk's X session started by a system
  // service, a lingering user, a test rig) has no session that another could
  // take the seat from, so it reads as without logind; its service manager's
  // session is no login.
  session.lookup_ = Lookup::NoSessions;
  if (user.empty() || !has_logins(session.bus_, user)) return session;
  session.lookup_ = Lookup::NotTied;
  std::optional<SessionRef> ref = session_of_display(session.bus_, user, x_display);
  Lookup lookup = Lookup::ByDisplay;
  // The session the X server itself runs in (startx) is this display's as
  // surely as one whose Display names it, so it too comes before the
  // environment, which an ssh login or an old multiplexer may have set.
  if (!ref) {
    ref = session_of_x_server(session.bus_, x_display);
    lookup = Lookup::ByXServerProcess;
  }
  if (const char* session_id = std::getenv("XDG_SESSION_ID"); !ref && session_id != nullptr && *session_id != '\0') {
    ref = session_of_id(session.bus_, session_id, x_display);
    lookup = Lookup::BySessionIdVariable;
  }
  if (!ref) {
    ref = users_display(session.bus_, user, x_display);
    lookup = Lookup::ByUsersDisplay;
  }
  if (!ref) return session;
  session.lookup_ = lookup;
  session.id_ = ref->id;
  session.path_ = ref->path;
  if (const std::optional<SessionRef> seat = pair_property(session.bus_, ref->path, SESSION, "Seat")) {
    session.seat_ = seat->id;
    session.seatless_ = seat->id.empty();
  }
  session.remote_ = is_remote(session.bus_, ref->path);
  return session;
}

LoginSession::LoginSession(LoginSession&& other) noexcept
    : bus_(std::exchange(other.bus_, nullptr)),
      path_(std::move(other.path_)),
      id_(std::move(other.id_)),
      seat_(std::move(other.seat_)),
      seatless_(other.seatless_),
      remote_(other.remote_),
      lookup_(other.lookup_) {}

bool LoginSession::is_active() const {
  return found() && swipedrag::is_active(bus_, path_);
}

LoginSession::~LoginSession() {
  sd_bus_flush_close_unref(bus_);
}

void follow_login_session(LoginSession session, std::shared_ptr<SessionGate> gate) {
  if (!session.found()) {
    gate->set_active(true);
    return;
  }
  // The follower owns the connection from here on.
  std::thread(follow, std::exchange(session.bus_, nullptr), std::move(session.path_), std::move(gate)).detach();
}

}  // namespace swipedrag
