#pragma once

// A private Xvfb for the end-to-end tests, and an observer that watches the
// pointer on it the way a user would see it: position and left button.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _XDisplay Display;

namespace swipedrag::e2e {

std::int64_t monotonic_ns();

// Selects XInput2 raw events of `event_types` (XI_RawMotion, ...) from every
// master device on the root window; gives the extension's opcode.
int select_raw_events(Display* display, std::initializer_list<int> event_types);

// Starts Xvfb on a display number it picks itself (-displayfd), so that tests
// running side by side never share a server; or on a given number, as a
// display manager starts the next server on the number of the last one.
class Xvfb {
 public:
  Xvfb() : Xvfb(-1) {}
  explicit Xvfb(int display_number);
  // With `screens` screens, ":N.0" to ":N.<screens - 1>", each with a root
  // window of its own, as a multi-head server has them.
  Xvfb(int display_number, int screens);
  // With more of Xvfb's options ("-nolisten", "local": no abstract socket,
  // only the socket file, as servers built or started without it listen).
  Xvfb(int display_number, int screens, const std::vector<std::string>& options);
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb();

  const std::string& name() const { return name_; }  // ":N"
  int number() const { return std::stoi(name_.substr(1)); }
  pid_t pid() const { return pid_; }
  // Ends the server at once, as a crash would.
  void kill();

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Whether a swipedrag owns its selection on screen 0 of `display_name`.
bool display_is_claimed(const std::string& display_name);

// Connections that the X server on `display_number` has accepted on its
// local sockets, its listening ones included. The kernel lists the server's
// end of each under the socket's name, whether or not the server has read
// from it yet.
int server_connections(int display_number);

// Holds the X server for a connection of its own. A client that connects
// meanwhile waits for the answer to its connection set-up until the grab
// ends, so that the starts it holds back all go on at the same moment.
class ServerGrab {
 public:
  explicit ServerGrab(const std::string& display_name);
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;
  ~ServerGrab() { release(); }
  void release();

 private:
  Display* display_;
};

struct PointerSample {
  std::int64_t at_ns;
  int x;
  int y;
  bool left_down;
};

// The pointer on `display_name` as it is now, asked on a connection of its
// own, so that a test can wait for a state while the observer records.
PointerSample pointer_on(const std::string& display_name);

// Whether the pointer on `display_name` comes to (x, y) with the left button
// in that state within `limit_ns`: a wait for what the program does, with a
// limit far above what it takes on a busy machine.
bool pointer_reaches(const std::string& display_name, int x, int y, bool left_down, std::int64_t limit_ns);

// Watches the pointer on its own connection: XInput2 raw button events, which
// catch a press and release however close together, and the pointer's
// position and button state, polled every millisecond.
class PointerObserver {
 public:
  explicit PointerObserver(const std::string& display_name);
  PointerObserver(const PointerObserver&) = delete;
  PointerObserver& operator=(const PointerObserver&) = delete;
  ~PointerObserver();

  // Puts the pointer at (x, y) with the left button up.
  void reset(int x, int y);
  PointerSample now();
  void start();
  std::vector<PointerSample> stop();
  // Left-button events seen between start() and stop(): true for a press.
  const std::vector<std::pair<std::int64_t, bool>>& button_events() const { return button_events_; }

 private:
  PointerSample query();
  void take_events(bool record);

  Display* display_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  int xi_opcode_ = 0;
  std::vector<PointerSample> samples_;
  std::vector<std::pair<std::int64_t, bool>> button_events_;
};

}  // namespace swipedrag::e2e
