// Preloaded into the program by the start-up tests (LD_PRELOAD), to look at
// two moments of its start that no outside observer can catch:
//   SWIPEDRAG_PROBE=stop-at:XGrabServer or stop-at:xdo_new
//       the program stops itself (SIGSTOP) on entering that call, before
//       the real one runs, and notes its pid in the file SWIPEDRAG_PROBE_NOTE
//       names: the test can end the X server at that moment, every time,
//       and let the program go on;
//   SWIPEDRAG_PROBE=allocation-after-fork
//       the child of a fork that allocates memory before it execs notes
//       "allocated" in that file. "<note>.armed" is made at start when this
//       probe's allocator is the one the program calls (a sanitizer's comes
//       first, and the probe then sees nothing).
// The preload ends with the program: the tool the child becomes does not
// inherit it.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* old, size_t size);
}

namespace {

char note_path[4096];
char stop_at[64];
bool watching_allocations = false;
volatile bool in_child = false;
volatile bool noted = false;

// Whole or not at all, for the test that waits for it. Only calls that are
// safe between fork and exec, and none that allocate.
void write_note(const char* text) {
  char partial[sizeof note_path + 8];
  snprintf(partial, sizeof partial, "%s.part", note_path);
  const int note = open(partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (note < 0) return;
  (void)!write(note, text, strlen(text));
  close(note);
  rename(partial, note_path);
}

void note_allocation() {
  if (!in_child || noted) return;
  noted = true;
  write_note("allocated\n");
}

void enter_child() {
  in_child = true;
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
  if (path == nullptr || probe == nullptr || strlen(path) >= sizeof note_path) return;
  strcpy(note_path, path);
  if (strncmp(probe, "stop-at:", 8) == 0) {
    snprintf(stop_at, sizeof stop_at, "%s", probe + 8);
  } else if (strcmp(probe, "allocation-after-fork") == 0) {
    watching_allocations = true;
    pthread_atfork(nullptr, nullptr, enter_child);
    // The object that the program's calls of malloc reach, and this one.
    Dl_info called{}, own{};
    if (dladdr(dlsym(RTLD_DEFAULT, "malloc"), &called) != 0 &&
        dladdr(reinterpret_cast<void*>(&write_note), &own) != 0 && called.dli_fbase == own.dli_fbase) {
      char armed[sizeof note_path + 8];
      snprintf(armed, sizeof armed, "%s.armed", note_path);
      close(open(armed, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    }
  }
  unsetenv("SWIPEDRAG_PROBE_NOTE");
  unsetenv("SWIPEDRAG_PROBE");
  unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  if (watching_allocations) note_allocation();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (watching_allocations) note_allocation();
  return __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) {
  if (watching_allocations) note_allocation();
  return __libc_realloc(old, size);
}

// The program's calls, as Xlib and libxdo declare them.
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
