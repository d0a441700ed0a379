#pragma once

// A private D-Bus daemon with the stand-in logind on it (logind_stand_in),
// for the program to follow as its system bus.

#include <sys/types.h>

#include <string>

namespace swipedrag::e2e {

class StandInLogind {
 public:
  // One session `session_id` of the user running the tests.
  StandInLogind(const std::string& session_id, bool active);
  StandInLogind(const StandInLogind&) = delete;
  StandInLogind& operator=(const StandInLogind&) = delete;
  ~StandInLogind();

  // "DBUS_SYSTEM_BUS_ADDRESS=..." for the program's environment.
  std::string bus_environment() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + address_; }
  // Sets the session's Active property, and signals the change as logind
  // does.
  void set_active(bool active);

 private:
  std::string dir_;
  std::string address_;
  pid_t bus_ = -1;
  pid_t logind_ = -1;
  int logind_input_ = -1;
};

}  // namespace swipedrag::e2e
