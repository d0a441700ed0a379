#include "login_session.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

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

std::string object_path_of_session(sd_bus* bus, const char* session_id) {
  BusCall call;
  const char* path = nullptr;
  if (sd_bus_call_method(bus, LOGIND, MANAGER_PATH, MANAGER, "GetSession", &call.error, &call.reply, "s", session_id) <
          0 ||
      sd_bus_message_read(call.reply, "o", &path) < 0) {
    return {};
  }
  return path;
}

// The user's graphical session, or the one logind counts as the user's main
// one when there is none.
std::string object_path_of_users_display(sd_bus* bus) {
  std::string user_path;
  {
    BusCall call;
    const char* path = nullptr;
    if (sd_bus_call_method(bus, LOGIND, MANAGER_PATH, MANAGER, "GetUser", &call.error, &call.reply, "u",
                           static_cast<std::uint32_t>(::getuid())) < 0 ||
        sd_bus_message_read(call.reply, "o", &path) < 0) {
      return {};
    }
    user_path = path;
  }
  BusCall call;
  const char* session_id = nullptr;
  const char* session_path = nullptr;
  if (sd_bus_get_property(bus, LOGIND, user_path.c_str(), USER, "Display", &call.error, &call.reply, "(so)") < 0 ||
      sd_bus_message_read(call.reply, "(so)", &session_id, &session_path) < 0 || *session_id == '\0') {
    return {};
  }
  return session_path;
}

std::string session_to_follow(sd_bus* bus) {
  const char* session_id = std::getenv("XDG_SESSION_ID");
  if (session_id != nullptr && *session_id != '\0') return object_path_of_session(bus, session_id);
  return object_path_of_users_display(bus);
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

void follow(std::shared_ptr<SessionGate> gate) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) {
    gate->set_active(true);
    return;
  }
  Following following{bus, session_to_follow(bus), gate.get()};
  if (following.path.empty() ||
      sd_bus_match_signal(bus, nullptr, LOGIND, following.path.c_str(), "org.freedesktop.DBus.Properties",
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

void follow_login_session(std::shared_ptr<SessionGate> gate) {
  std::thread(follow, std::move(gate)).detach();
}

}  // namespace swipedrag
