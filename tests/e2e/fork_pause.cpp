// Preloaded into the program by one end-to-end test (LD_PRELOAD). The child
// of the program's first fork stops itself before fork() returns in it, and
// so before the program's own code runs there: the test can then end the
// program while its child is between fork and exec, every time, and let the
// child go on after that. The child's pid goes to the file that
// SWIPEDRAG_FORK_NOTE names. The preload ends with the program: the tool the
// child may become does not inherit it.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

char note_path[4096];
char note_partial[4096 + 8];
int forks = 0;

void count_fork() {
  ++forks;
}

// Between fork and exec: only calls that are safe there.
void stop_first_child() {
  if (forks != 1) return;
  char text[32];
  const int length = snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
  const int note = open(note_partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (note < 0) return;
  (void)!write(note, text, static_cast<size_t>(length));
  close(note);
  // Whole or not at all, for the test that waits for it.
  rename(note_partial, note_path);
  raise(SIGSTOP);
}

__attribute__((constructor)) void install() {
  const char* path = getenv("SWIPEDRAG_FORK_NOTE");
  if (path == nullptr || strlen(path) >= sizeof note_path) return;
  strcpy(note_path, path);
  snprintf(note_partial, sizeof note_partial, "%s.part", path);
  unsetenv("SWIPEDRAG_FORK_NOTE");
  unsetenv("LD_PRELOAD");
  pthread_atfork(count_fork, nullptr, stop_first_child);
}

}  // namespace
