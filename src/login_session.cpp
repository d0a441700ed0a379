#include "login_session.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "fatal.h"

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

SessionRef session_of_id(sd_bus* bus, const char* session_id) {
  BusCall call;
  const char* path = nullptr;
  if (sd_bus_call_method(bus, LOGIND, MANAGER_PATH, MANAGER, "GetSession", &call.error, &call.reply, "s", session_id) <
          0 ||
      sd_bus_message_read(call.reply, "o", &path) < 0) {
    return {};
  }
  return {session_id, path};
}

std::string user_path(sd_bus* bus) {
  BusCall call;
  const char* path = nullptr;
  if (sd_bus_call_method(bus, LOGIND, MANAGER_PATH, MANAGER, "GetUser", &call.error, &call.reply, "u",
                         static_cast<std::uint32_t>(::getuid())) < 0 ||
      sd_bus_message_read(call.reply, "o", &path) < 0) {
    return {};
  }
  return path;
}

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

// Among the user's sessions, the one on `x_display`. logind's own choice of
// the user's graphical session (its Display) stays with the first one it
// chose, which may be another X session of the same user (a remote one left
// over, another seat), so it only serves when no session is on this display.
SessionRef session_of_display(sd_bus* bus, std::string_view x_display) {
  const std::string user = user_path(bus);
  if (user.empty()) return {};
  {
    BusCall call;
    if (sd_bus_get_property(bus, LOGIND, user.c_str(), USER, "Sessions", &call.error, &call.reply, "a(so)") >= 0 &&
        sd_bus_message_enter_container(call.reply, 'a', "(so)") >= 0) {
      const char* id = nullptr;
      const char* path = nullptr;
      while (sd_bus_message_read(call.reply, "(so)", &id, &path) > 0) {
        if (same_x_display(string_property(bus, path, SESSION, "Display"), x_display)) return {id, path};
      }
    }
  }
  const std::optional<SessionRef> display = pair_property(bus, user, USER, "Display");
  if (!display || display->id.empty()) return {};
  return *display;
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

// The parts of an X display name that say which display it is: the host
// ("" for the local one) and the display number.
struct XDisplayName {
  std::string_view host;
  int number;
};

std::optional<XDisplayName> parse_x_display(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = name.substr(0, colon);
  if (host == "unix") host = {};
  const std::string_view rest = name.substr(colon + 1);
  const std::string_view digits = rest.substr(0, rest.find('.'));
  int number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return XDisplayName{host, number};
}

}  // namespace

bool same_x_display(std::string_view a, std::string_view b) {
  const std::optional<XDisplayName> first = parse_x_display(a);
  const std::optional<XDisplayName> second = parse_x_display(b);
  return first && second && first->host == second->host && first->number == second->number;
}

LoginSession LoginSession::find(std::string_view x_display) {
  LoginSession session;
  if (sd_bus_open_system(&session.bus_) < 0) {
    session.bus_ = nullptr;
    return session;
  }
  const char* session_id = std::getenv("XDG_SESSION_ID");
  const SessionRef ref = session_id != nullptr && *session_id != '\0' ? session_of_id(session.bus_, session_id)
                                                                      : session_of_display(session.bus_, x_display);
  if (ref.path.empty()) return session;
  session.id_ = ref.id;
  session.path_ = ref.path;
  if (const std::optional<SessionRef> seat = pair_property(session.bus_, ref.path, SESSION, "Seat")) {
    session.seat_ = seat->id;
    session.seatless_ = seat->id.empty();
  }
  BusCall call;
  int remote = 0;
  session.remote_ = sd_bus_get_property_trivial(session.bus_, LOGIND, ref.path.c_str(), SESSION, "Remote", &call.error,
                                                'b', &remote) >= 0 &&
                    remote != 0;
  return session;
}

LoginSession::LoginSession(LoginSession&& other) noexcept
    : bus_(std::exchange(other.bus_, nullptr)),
      path_(std::move(other.path_)),
      id_(std::move(other.id_)),
      seat_(std::move(other.seat_)),
      seatless_(other.seatless_),
      remote_(other.remote_) {}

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
