// Stand-in for logind on a private bus, for the end-to-end tests: one session
// of one user, whose Active property the test sets through standard input,
// one line at a time ("active 1", "active 0"). Prints "ready" once it owns
// logind's name.
//   logind_stand_in BUS_ADDRESS SESSION_ID UID ACTIVE
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

constexpr const char* SESSION_PATH = "/org/freedesktop/login1/session/stand_2din";
constexpr const char* USER_PATH = "/org/freedesktop/login1/user/stand_2din";
constexpr const char* SESSION = "org.freedesktop.login1.Session";

struct State {
  std::string session_id;
  std::uint32_t uid;
  int active;
};
State state;

int get_session(sd_bus_message* message, void*, sd_bus_error* error) {
  const char* id = nullptr;
  if (sd_bus_message_read(message, "s", &id) < 0) return -EINVAL;
  if (state.session_id != id) {
    return sd_bus_error_setf(error, "org.freedesktop.login1.NoSuchSession", "No session '%s' known", id);
  }
  return sd_bus_reply_method_return(message, "o", SESSION_PATH);
}

int get_user(sd_bus_message* message, void*, sd_bus_error* error) {
  std::uint32_t uid = 0;
  if (sd_bus_message_read(message, "u", &uid) < 0) return -EINVAL;
  if (uid != state.uid) return sd_bus_error_setf(error, "org.freedesktop.login1.NoSuchUser", "No user %u", uid);
  return sd_bus_reply_method_return(message, "o", USER_PATH);
}

int get_active(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "b", state.active);
}

int get_display(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*) {
  return sd_bus_message_append(reply, "(so)", state.session_id.c_str(), SESSION_PATH);
}

const sd_bus_vtable manager_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetSession", "s", "o", get_session, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetUser", "u", "o", get_user, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable session_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Active", "b", get_active, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END,
};
const sd_bus_vtable user_vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Display", "(so)", get_display, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END,
};

[[noreturn]] void fail(const char* what, int error) {
  std::fprintf(stderr, "logind_stand_in: %s: %s\n", what, std::strerror(-error));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: logind_stand_in BUS_ADDRESS SESSION_ID UID ACTIVE\n");
    return 64;
  }
  state = {argv[2], static_cast<std::uint32_t>(std::stoul(argv[3])), std::atoi(argv[4]) != 0};
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r < 0) fail("sd_bus_new", r);
  sd_bus_set_address(bus, argv[1]);
  sd_bus_set_bus_client(bus, 1);
  if ((r = sd_bus_start(bus)) < 0) fail("sd_bus_start", r);
  const char* manager = "org.freedesktop.login1.Manager";
  if ((r = sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", manager, manager_vtable, nullptr)) < 0 ||
      (r = sd_bus_add_object_vtable(bus, nullptr, SESSION_PATH, SESSION, session_vtable, nullptr)) < 0 ||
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
      const std::string line = pending.substr(0, end);
      if (line.starts_with("active ")) {
        state.active = line.substr(7) == "1";
        sd_bus_emit_properties_changed(bus, SESSION_PATH, SESSION, "Active", nullptr);
        sd_bus_flush(bus);
      }
    }
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
