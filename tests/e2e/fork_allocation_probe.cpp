// Preloaded into the program by a start-up test (LD_PRELOAD): the child of
// a fork that allocates memory before it execs notes "allocated" in the file
// that SWIPEDRAG_PROBE_NOTE names. "<note>.armed" is made at start when this
// allocator is the one the program calls. Not for a sanitizer's build, whose
// allocator must be the only one. The preload ends with the program: the
// tool the child becomes does not inherit it.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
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
bool watching = false;
volatile bool in_child = false;
volatile bool noted = false;

// Only calls that are safe between fork and exec, and none that allocate.
void note_allocation() {
  if (!in_child || noted) return;
  noted = true;
  const int note = open(note_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (note < 0) return;
  (void)!write(note, "allocated\n", 10);
  close(note);
}

void enter_child() {
  in_child = true;
}

__attribute__((constructor)) void install() {
  const char* path = getenv("SWIPEDRAG_PROBE_NOTE");
  if (path == nullptr || strlen(path) >= sizeof note_path) return;
  strcpy(note_path, path);
  watching = true;
  pthread_atfork(nullptr, nullptr, enter_child);
  // The object that the program's calls of malloc reach, and this one.
  Dl_info called{}, own{};
  if (dladdr(dlsym(RTLD_DEFAULT, "malloc"), &called) != 0 && dladdr(reinterpret_cast<void*>(&enter_child), &own) != 0 &&
      called.dli_fbase == own.dli_fbase) {
    char armed[sizeof note_path + 8];
    snprintf(armed, sizeof armed, "%s.armed", note_path);
    close(open(armed, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  }
  unsetenv("SWIPEDRAG_PROBE_NOTE");
  unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  if (watching) note_allocation();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (watching) note_allocation();
  return __libc_calloc(count, size);
}

void* realloc(void* old, size_t size) {
  if (watching) note_allocation();
  return __libc_realloc(old, size);
}
}
