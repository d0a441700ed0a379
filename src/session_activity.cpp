/*
 * Asks logind over the system bus in two steps, first for the session's object path and then for
 * that object's Active property; a failure at either gives nullopt, not false.
 */
#include "session_activity.h"

#include <systemd/sd-bus.h>

namespace swipedrag {

std::optional<bool> session_is_active(const std::string& session_id) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return std::nullopt;
  constexpr const char* LOGIND = "org.freedesktop.login1";
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  const char* path = nullptr;
  // An int, not a bool, because sd-bus stores a 'b' value as an int.
  int active = 0;
  std::optional<bool> result;
  if (sd_bus_call_method(bus, LOGIND, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "GetSession", &error,
                         &reply, "s", session_id.c_str()) >= 0 &&
      sd_bus_message_read(reply, "o", &path) >= 0) {
    sd_bus_error_free(&error);
    if (sd_bus_get_property_trivial(bus, LOGIND, path, "org.freedesktop.login1.Session", "Active", &error, 'b',
                                    &active) >= 0) {
      result = active != 0;
    }
  }
  sd_bus_error_free(&error);
  // Released only now, since path points into the reply.
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return result;
}

}  // namespace swipedrag
