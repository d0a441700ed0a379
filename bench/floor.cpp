// The floor for the latency benchmark: the least a program of swipedrag's
// shape can do to turn swipe lines into pointer motion. It starts
// `stdbuf -o0 libinput debug-events` itself, reads its pipe on one thread,
// calls XTest and flushes once per line, and waits in poll() for the delayed
// release 600 ms after a swipe's end; no queue, no second thread, no checks.
// Written for the benchmark only.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

std::int64_t monotonic_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

int start_event_source() {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, ends[0]);
  char stdbuf[] = "stdbuf", unbuffered[] = "-o0", libinput[] = "libinput", debug_events[] = "debug-events";
  char* argv[] = {stdbuf, unbuffered, libinput, debug_events, nullptr};
  pid_t child = 0;
  const int error = posix_spawnp(&child, stdbuf, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (error != 0) return -1;
  return ends[0];
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "floor: can not open the display\n");
    return 1;
  }
  const int events = start_event_source();
  if (events < 0) {
    std::fprintf(stderr, "floor: can not start libinput\n");
    return 1;
  }
  static char buffer[8192];
  std::size_t filled = 0;
  std::int64_t release_at = -1;  // ms on CLOCK_MONOTONIC, -1 for none
  for (;;) {
    pollfd ready{events, POLLIN, 0};
    const int timeout = release_at < 0 ? -1 : static_cast<int>(std::max<std::int64_t>(0, release_at - monotonic_ms()));
    if (::poll(&ready, 1, timeout) == 0) {
      XTestFakeButtonEvent(display, 1, False, CurrentTime);
      XFlush(display);
      release_at = -1;
      continue;
    }
    const ssize_t got = ::read(events, buffer + filled, sizeof buffer - filled);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
    char* line = buffer;
    while (char* newline = static_cast<char*>(std::memchr(line, '\n', buffer + filled - line))) {
      *newline = '\0';
      if (std::strstr(line, "GESTURE_SWIPE_UPDATE") != nullptr) {
        const char* fingers = std::strchr(line, '\t');
        if (fingers != nullptr) {
          char* end = nullptr;
          std::strtol(fingers + 1, &end, 10);
          const float dx = std::strtof(end, &end);
          const float dy = std::strtof(end + 1, nullptr);  // past the "/"
          release_at = -1;
          XTestFakeRelativeMotionEvent(display, static_cast<int>(dx), static_cast<int>(dy), CurrentTime);
          XFlush(display);
        }
      } else if (std::strstr(line, "GESTURE_SWIPE_BEGIN") != nullptr) {
        release_at = -1;
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XFlush(display);
      } else if (std::strstr(line, "GESTURE_SWIPE_END") != nullptr) {
        release_at = monotonic_ms() + 600;
      }
      line = newline + 1;
    }
    filled = static_cast<std::size_t>(buffer + filled - line);
    std::memmove(buffer, line, filled);
    if (filled == sizeof buffer) filled = 0;  // a line longer than the buffer is dropped
  }
  XCloseDisplay(display);
  return 0;
}
