#include "x_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string_view>

extern char** environ;

namespace swipedrag::e2e {

std::int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

Xvfb::Xvfb(int display_number) : Xvfb(display_number, 1) {}

Xvfb::Xvfb(int display_number, int screens) : Xvfb(display_number, screens, {}) {}

Xvfb::Xvfb(int display_number, int screens, const std::vector<std::string>& options) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string fd = std::to_string(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the write end, as the number Xvfb writes to; and no output into
  // the test's own, which ctest reads until every holder has closed it.
  posix_spawn_file_actions_adddup2(&actions, ends[1], ends[1]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Xvfb takes its signal mask and ignored signals from whoever starts it,
  // and never unblocks SIGTERM itself: started with it blocked, it would
  // outlive the SIGTERM of the end of the suite, and the suite would wait for
  // it for ever.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, stop_signals;
  sigemptyset(&none);
  sigemptyset(&stop_signals);
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&stop_signals, signal_number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &stop_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> args{"Xvfb",         "-displayfd", fd,    "-screen", "0",
                                "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
  if (display_number >= 0) args.insert(args.begin() + 1, ":" + std::to_string(display_number));
  for (int screen = 1; screen < screens; ++screen) {
    args.insert(args.end(), {"-screen", std::to_string(screen), "640x480x24"});
  }
  args.insert(args.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int error = posix_spawnp(&pid_, "Xvfb", &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (error != 0) {
    ::close(ends[0]);
    throw std::runtime_error("can not start Xvfb (is it installed?)");
  }
  // Xvfb writes the display number once it accepts connections.
  std::string number;
  pollfd ready{ends[0], POLLIN, 0};
  char c;
  while (::poll(&ready, 1, 15000) == 1 && ::read(ends[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(ends[0]);
  if (number.empty()) {
    kill();
    throw std::runtime_error("Xvfb did not start");
  }
  name_ = ":" + number;
}

void Xvfb::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  // Makes a second kill() and the destructor do nothing, since the reaped pid may by then belong
  // to another process.
  pid_ = -1;
}

Xvfb::~Xvfb() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // A server that does not end on SIGTERM must not hold up the end of the
  // test process.
  const std::int64_t deadline = monotonic_ns() + 10'000'000'000;
  while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (monotonic_ns() > deadline) {
      kill();
      return;
    }
    ::usleep(2000);
  }
  pid_ = -1;
}

int select_raw_events(Display* display, std::initializer_list<int> event_types) {
  int opcode = 0, event, error;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) {
    throw std::runtime_error("the X server has no XInput extension");
  }
  int major = 2, minor = 2;
  XIQueryVersion(display, &major, &minor);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  for (const int type : event_types) XISetMask(bits, type);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  // The round trip ensures that the server has handled the selection before the caller goes on.
  XSync(display, False);
  return opcode;
}

bool display_is_claimed(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  // A server that can't be reached counts as unclaimed.
  if (display == nullptr) return false;
  const Window owner = XGetSelectionOwner(display, XInternAtom(display, "_SWIPEDRAG_S0", False));
  XCloseDisplay(display);
  return owner != None;
}

// Counts rows of the socket table, so the server's listening sockets are included along with its
// accepted connections.
int server_connections(int display_number) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(display_number);
  std::ifstream table("/proc/net/unix");
  int count = 0;
  for (std::string line; std::getline(table, line);) {
    const auto name = line.rfind(' ');
    if (name == std::string::npos) continue;
    std::string_view socket = std::string_view(line).substr(name + 1);
    // An abstract socket's name is listed with an @ in front.
    if (socket.starts_with('@')) socket.remove_prefix(1);
    count += socket == path;
  }
  return count;
}

ServerGrab::ServerGrab(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
  if (display_ == nullptr) throw std::runtime_error("can not open " + display_name);
  XGrabServer(display_);
  // Without this the grab could still sit in Xlib's buffer when the constructor returns.
  XSync(display_, False);
}

void ServerGrab::release() {
  if (display_ == nullptr) return;
  XUngrabServer(display_);
  XCloseDisplay(display_);
  display_ = nullptr;
}

PointerSample pointer_on(const std::string& display_name) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (display == nullptr) throw std::runtime_error("can not open " + display_name);
  Window root_return, child;
  int root_x = 0, root_y = 0, win_x, win_y;
  unsigned mask = 0;
  XQueryPointer(display, DefaultRootWindow(display), &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  XCloseDisplay(display);
  return {monotonic_ns(), root_x, root_y, (mask & Button1Mask) != 0};
}

bool pointer_reaches(const std::string& display_name, int x, int y, bool left_down, std::int64_t limit_ns) {
  const std::int64_t deadline = monotonic_ns() + limit_ns;
  for (;;) {
    const PointerSample now = pointer_on(display_name);
    if (now.x == x && now.y == y && now.left_down == left_down) return true;
    if (monotonic_ns() > deadline) return false;
    ::usleep(2000);
  }
}

PointerObserver::PointerObserver(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
  if (display_ == nullptr) throw std::runtime_error("can not open " + display_name);
  // Xlib leaves its socket open across exec: the programs and servers the
  // tests start later must not hold this connection.
  ::fcntl(ConnectionNumber(display_), F_SETFD, FD_CLOEXEC);
  // Raw events: one for every press and release the server is sent, even a
  // second press of a button that is already down.
  xi_opcode_ = select_raw_events(display_, {XI_RawButtonPress, XI_RawButtonRelease});
}

void PointerObserver::take_events(bool record) {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != xi_opcode_ || !XGetEventData(display_, cookie)) continue;
    const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
    // The time is when the event was read here, so it can lag behind the press itself.
    if (raw->detail == 1 && record) button_events_.emplace_back(monotonic_ns(), cookie->evtype == XI_RawButtonPress);
    XFreeEventData(display_, cookie);
  }
}

PointerObserver::~PointerObserver() {
  if (running_) stop();
  XCloseDisplay(display_);
}

PointerSample PointerObserver::query() {
  Window root_return, child;
  int root_x = 0, root_y = 0, win_x, win_y;
  unsigned mask = 0;
  XQueryPointer(display_, DefaultRootWindow(display_), &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  // Read after the reply has arrived, so the time is never earlier than the state it describes.
  return {monotonic_ns(), root_x, root_y, (mask & Button1Mask) != 0};
}

PointerSample PointerObserver::now() {
  return query();
}

void PointerObserver::reset(int x, int y) {
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
  XSync(display_, False);
  take_events(false);  // the reset's own release is not the program's
}

void PointerObserver::start() {
  samples_.clear();
  button_events_.clear();
  // The thread compares against samples_.back(), so one sample must exist before it starts.
  samples_.push_back(query());
  running_ = true;
  thread_ = std::thread([this] {
    while (running_) {
      const PointerSample sample = query();
      const PointerSample& last = samples_.back();
      // Only changes are kept. A click shorter than the gap between two polls leaves no sample,
      // but its raw events are still recorded.
      if (sample.x != last.x || sample.y != last.y || sample.left_down != last.left_down) samples_.push_back(sample);
      take_events(true);
      ::usleep(1000);
    }
  });
}

std::vector<PointerSample> PointerObserver::stop() {
  running_ = false;
  thread_.join();
  // Added even if nothing changed, so an untouched pointer yields exactly two samples: this one
  // and the one from start().
  samples_.push_back(query());
  take_events(true);  // events that came with that last round trip
  return samples_;
}

}  // namespace swipedrag::e2e
