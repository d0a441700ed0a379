// Preloaded into the program by a start-up test (LD_PRELOAD). With
// SWIPEDRAG_PROBE=stop-at:XGrabServer or stop-at:xdo_new, the program stops
// itself (SIGSTOP) on entering that call, before the real one runs, and
// notes its pid in the file that SWIPEDRAG_PROBE_NOTE names: the test can
// end the X server at that moment, every time, and let the program go on.
// The preload ends with the program: the tool it starts does not inherit it.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

char note_path[4096];
char stop_at[64];

// Whole or not at all, for the test that waits for it.
void write_note(const char* text) {
  char partial[sizeof note_path + 8];
  snprintf(partial, sizeof partial, "%s.part", note_path);
  const int note = open(partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (note < 0) return;
  (void)!write(note, text, strlen(text));
  close(note);
  rename(partial, note_path);
}

void stop_if_at(const char* name) {
  if (strcmp(stop_at, name) != 0) return;
  stop_at[0] = '\0';
  char text[32];
  snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
  write_note(text);
  raise(SIGSTOP);
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void install() {
  const char* path = getenv("SWIPEDRAG_PROBE_NOTE");
  const char* probe = getenv("SWIPEDRAG_PROBE");
  if (path == nullptr || probe == nullptr || strlen(path) >= sizeof note_path || strncmp(probe, "stop-at:", 8) != 0) {
    return;
  }
  strcpy(note_path, path);
  snprintf(stop_at, sizeof stop_at, "%s", probe + 8);
  unsetenv("SWIPEDRAG_PROBE_NOTE");
  unsetenv("SWIPEDRAG_PROBE");
  unsetenv("LD_PRELOAD");
}

}  // namespace

// The program's calls, as Xlib and libxdo declare them.
extern "C" {

struct _XDisplay;
int XGrabServer(_XDisplay* display) {
  stop_if_at("XGrabServer");
  return real<int (*)(_XDisplay*)>("XGrabServer")(display);
}

struct xdo;
xdo* xdo_new(const char* display) {
  stop_if_at("xdo_new");
  return real<xdo* (*)(const char*)>("xdo_new")(display);
}
}
