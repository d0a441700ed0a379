// Stand-in for logind on a private bus, for the end-to-end tests: the
// sessions of one user (and of others), with the properties the program
// reads, answered as logind answers them. Each SESSION is
// "ID,SEAT,REMOTE,DISPLAY,ACTIVE,CLOSING,PID" (SEAT empty for a session
// without one, REMOTE, ACTIVE and CLOSING 0 or 1, PID a process that runs in
// the session or 0 for none), optionally followed by ",KEY=VALUE" fields:
//   class=CLASS   the session's Class (default "user"; "manager" for the
//                 user's service manager, "greeter", "background", ...)
//   uid=UID       the session belongs to that user, not to UID
//   caller=1      the session that logind takes its callers to run in: it
//                 answers GetSession("") and GetSessionByPID(0) with it, as
//                 logind does with the caller's own session
// USER_DISPLAY is the session that logind names as UID's graphical one (the
// user's Display), or "-" for none. UID's sessions are those of UID; with
// none, GetUser answers NoSuchUser, as logind does for a user it does not
// track. The test changes the sessions through standard input, one line at
// a time:
//   active ID 0|1     sets Active and signals the change, as logind does
//   fail-active ID    reading Active fails from now on, until the next
//                     "active ID ..."; signals a change
// Prints "ready" once it owns logind's name.
//   logind_stand_in BUS_ADDRESS UID USER_DISPLAY SESSION...
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Used both to register the session properties and to signal their change; the two have to name
// the same interface.
constexpr const char* SESSION = "org.freedesktop.login1.Session";
// One fixed path is enough, as there is only one user. In bus paths "_2d" stands for a "-".
constexpr const char* USER_PATH = "/org/freedesktop/login1/user/stand_2din";

struct Session {
  std::string id;
  std::string path;
  std::string seat;
  bool remote = false;
  std::string display;
  bool active = false;
  bool closing = false;
  pid_t process = 0;
  std::string session_class = "user";
  std::uint32_t uid = 0;
  bool callers_own = false;
  bool active_fails = false;
};

// Filled by main before the bus starts and read by the handlers. The list does not grow or shrink
// after that, so pointers to its sessions stay valid; only `active` and `active_fails` change.
std::uint32_t user_id;
std::string user_display;
std::vector<Session> sessions;

// Gives null for an unknown id. get_user_display depends on that: the "-" for no graphical session
// matches no id.
Session* session_of_id(const std::string& id) {
  for (Session& session : sessions) {
    if (session.id == id) return &session;
  }
  return nullptr;
}

Session* session_of_path(const char* path) {
  for (Session& session : sessions) {
    if (session.path == path) return &session;
  }
  return nullptr;
}

// The caller's own session, which logind gives for an empty session id or
// a pid of 0.
int reply_callers_session(sd_bus_message* message, sd_bus_error* error) {
  for (const Session& session : sessions) {
    if (session.callers_own) return sd_bus_reply_method_return(message, "o", session.path.c_str());
  }
  return sd_bus_error_setf(error, "org.freedesktop.login1.NoSessionForPID",
                           "Caller does not belong to any known session");
}

int get_session(sd_bus_message* message, void*, sd_bus_error* error) {
  const char* id = nullptr;
  if (sd_bus_message_read(message, "s", &id) < 0) return -EINVAL;
  if (*id == '\0') return reply_callers_session(message, error);
  const Session* session = session_of_id(id);
  if (session == nullptr) {
    return sd_bus_error_setf(error, "org.freedesktop.login1.NoSuchSession", "No session '%s' known", id);
  }
  return sd_bus_reply_method_return(message, "o", session->path.c_str());
}

int get_session_by_pid(sd_bus_message* message, void*, sd_bus_error* error) {
  std::uint32_t pid = 0;
  if (sd_bus_message_read(message, "u", &pid) < 0) return -EINVAL;
  if (pid == 0) return reply_callers_session(message, error);
  for (const Session& session : sessions) {
    if (session.process != 0 && static_cast<std::uint32_t>(session.process) == pid) {
      return sd_bus_reply_method_return(message, "o", session.path.c_str());
    }
  }
  return sd_bus_error_setf(error, "org.freedesktop.login1.NoSessionForPID",
                           "PID %u does not belong to any known session", pid);
}

int get_user(sd_bus_message* message, void*, sd_bus_error* error) {
  std::uint32_t uid = 0;
  if (sd_bus_message_read(message, "u", &uid) < 0) return -EINVAL;
  bool known = false;
  for (const Session& session : sessions) known = known || session.uid == uid;
  if (uid != user_id || !known) {
    return sd_bus_error_setf(error, "org.freedesktop.login1.NoSuchUser", "User ID %u is not logged in or lingering",
                             uid);
  }
  return sd_bus_reply_method_return(message, "o", USER_PATH);
}

// The properties of the session at `path`.
int session_property(sd_bus*, const char* path, const char*, const char* property, sd_bus_message* reply, void*,
                     sd_bus_error* error) {
  const Session* session = session_of_path(path);
  if (session == nullptr) return -ENOENT;
  const std::string name = property;
  if (name == "Id") return sd_bus_message_append(reply, "s", session->id.c_str());
  if (name == "Active") {
    if (session->active_fails) return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "Active can not be read");
    return sd_bus_message_append(reply, "b", session->active);
  }
  if (name == "State")
    return sd_bus_message_append(reply, "s", session->closing ? "closing" : session->active ? "active" : "online");
  if (name == "User") {
    // Only the user of the tests has an object here; another user's path is
    // never followed.
    return sd_bus_message_append(reply, "(uo)", session->uid,
                                 session->uid == user_id ? USER_PATH : "/org/freedesktop/login1/user/_1");
  }
  if (name == "Class") return sd_bus_message_append(reply, "s", session->session_class.c_str());
  if (name == "Remote") return sd_bus_message_append(reply, "b", session->remote);
  if (name == "Display") return sd_bus_message_append(reply, "s", session->display.c_str());
  if (name == "Seat") {
    const std::string seat_path = session->seat.empty() ? "/" : "/org/freedesktop/login1/seat/" + session->seat;
    return sd_bus_message_append(reply, "(so)", session->seat.c_str(), seat_path.c_str());
  }
  return -ENOENT;
}

int get_user_display(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  const Session* session = session_of_id(user_display);
  // As logind says it for a user without a graphical session.
  if (session == nullptr) return sd_bus_message_append(reply, "(so)", "", "/");
  return sd_bus_message_append(reply, "(so)", session->id.c_str(), session->path.c_str());
}

int get_user_sessions(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  int r = sd_bus_message_open_container(reply, 'a', "(so)");
  for (const Session& session : sessions) {
    if (r >= 0 && session.uid == user_id)
      r = sd_bus_message_append(reply, "(so)", session.id.c_str(), session.path.c_str());
  }
  return r < 0 ? r : sd_bus_message_close_container(reply);
}

const sd_bus_vtable manager_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetSession", "s", "o", get_session, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetSessionByPID", "u", "o", get_session_by_pid, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetUser", "u", "o", get_user, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable session_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Id", "s", session_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Active", "b", session_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("State", "s", session_property, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("User", "(uo)", session_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Class", "s", session_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Remote", "b", session_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Display", "s", session_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Seat", "(so)", session_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable user_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Display", "(so)", get_user_display, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Sessions", "a(so)", get_user_sessions, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END,
};

// `error` is a negative errno value, as sd-bus returns it.
[[noreturn]] void fail(const char* what, int error) {
  std::fprintf(stderr, "logind_stand_in: %s: %s\n", what, std::strerror(-error));
  std::exit(1);
}

Session parse_session(const std::string& text) {
  std::vector<std::string> fields;
  std::istringstream in(text);
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  if (fields.size() < 7) {
    std::fprintf(stderr,
                 "logind_stand_in: a session is ID,SEAT,REMOTE,DISPLAY,ACTIVE,CLOSING,PID[,KEY=VALUE...], not %s\n",
                 text.c_str());
    std::exit(64);
  }
  Session session{fields[0],        {},
                  fields[1],        fields[2] == "1",
                  fields[3],        fields[4] == "1",
                  fields[5] == "1", static_cast<pid_t>(std::stol(fields[6]))};
  session.uid = user_id;
  for (std::size_t i = 7; i < fields.size(); ++i) {
    const std::size_t equals = fields[i].find('=');
    const std::string key = fields[i].substr(0, equals);
    const std::string value = equals == std::string::npos ? "" : fields[i].substr(equals + 1);
    if (key == "class") {
      session.session_class = value;
    } else if (key == "uid") {
      session.uid = static_cast<std::uint32_t>(std::stoul(value));
    } else if (key == "caller") {
      session.callers_own = value == "1";
    } else {
      std::fprintf(stderr, "logind_stand_in: no session field %s\n", key.c_str());
      std::exit(64);
    }
  }
  char* path = nullptr;
  if (sd_bus_path_encode("/org/freedesktop/login1/session", session.id.c_str(), &path) < 0) std::exit(1);
  session.path = path;
  std::free(path);
  return session;
}

// One line of the test's input.
void take(sd_bus* bus, const std::string& line) {
  std::istringstream words(line);
  std::string verb, id, value;
  // Missing words stay empty. An unknown id or verb is passed over without a signal.
  words >> verb >> id >> value;
  Session* session = session_of_id(id);
  if (session == nullptr) return;
  if (verb == "active") {
    session->active = value == "1";
    session->active_fails = false;
  } else if (verb == "fail-active") {
    session->active_fails = true;
  } else {
    return;
  }
  // The new state has to be set before this call: for "active", the signal carries the value that
  // session_property gives now.
  sd_bus_emit_properties_changed(bus, session->path.c_str(), SESSION, "Active", nullptr);
  sd_bus_flush(bus);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: logind_stand_in BUS_ADDRESS UID USER_DISPLAY [SESSION...]\n");
    return 64;
  }
  user_id = static_cast<std::uint32_t>(std::stoul(argv[2]));
  user_display = argv[3];
  for (int i = 4; i < argc; ++i) sessions.push_back(parse_session(argv[i]));

  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r < 0) fail("sd_bus_new", r);
  sd_bus_set_address(bus, argv[1]);
  sd_bus_set_bus_client(bus, 1);
  if ((r = sd_bus_start(bus)) < 0) fail("sd_bus_start", r);
  const char* manager = "org.freedesktop.login1.Manager";
  if ((r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", manager, manager_vtable, nullptr)) < 0 ||
      (r = sd_bus_add_fallback_vtable(bus, nullptr, "/org/freedesktop/login1/session", SESSION, session_vtable, nullptr,
                                      nullptr)) < 0 ||
      (r = sd_bus_add_object_vtable(bus, nullptr, USER_PATH, "org.freedesktop.login1.User", user_vtable, nullptr)) <
          0) {
    fail("sd_bus_add_object_vtable", r);
  }
  if ((r = sd_bus_request_name(bus, "org.freedesktop.login1", 0)) < 0) fail("sd_bus_request_name", r);
  std::printf("ready\n");
  std::fflush(stdout);

  std::string pending;
  for (;;) {
    while ((r = sd_bus_process(bus, nullptr)) > 0) {
    }
    if (r < 0) fail("sd_bus_process", r);
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {STDIN_FILENO, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents == 0) continue;
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) break;  // the test is over
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
      take(bus, pending.substr(0, end));
    }
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
