// The floor for the latency benchmark: the least a program can do to turn
// swipe lines into pointer motion. One thread reads the event lines on
// standard input and, for each, calls XTest and flushes; no queue, no
// accumulation, no checks. Written for the benchmark only.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "floor: can not open the display\n");
    return 1;
  }
  static char buffer[8192];
  std::size_t filled = 0;
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer + filled, sizeof buffer - filled);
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
          XTestFakeRelativeMotionEvent(display, static_cast<int>(dx), static_cast<int>(dy), CurrentTime);
          XFlush(display);
        }
      } else if (std::strstr(line, "GESTURE_SWIPE_BEGIN") != nullptr) {
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XFlush(display);
      } else if (std::strstr(line, "GESTURE_SWIPE_END") != nullptr) {
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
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
