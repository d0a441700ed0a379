#include "event_source.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cstring>
#include <string>

#include "fatal.h"

extern char** environ;

namespace swipedrag {

namespace {

std::string describe_system_error(int error) {
  const char* name = strerrorname_np(error);
  return std::string(std::strerror(error)) + " (" + (name != nullptr ? name : "unknown") + ", os error " +
         std::to_string(error) + ")";
}

// posix_spawn's own objects, destroyed on every way out.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
};

}  // namespace

UniqueFd start_event_source() {
  int ends[2];
  // Close-on-exec keeps the read end out of the child and the write end in
  // it only as its standard output.
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    throw FatalError("can not exec libinput: " + describe_system_error(errno));
  }
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, write_end.get(), STDOUT_FILENO);
  // This program ignores SIGPIPE; the tool must not inherit that, nor any
  // blocked signal, so that it ends normally when this program is gone.
  sigset_t none;
  sigemptyset(&none);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &pipe_only);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  char stdbuf[] = "stdbuf";
  char unbuffered[] = "-o0";
  char libinput[] = "libinput";
  char debug_events[] = "debug-events";
  char* argv[] = {stdbuf, unbuffered, libinput, debug_events, nullptr};
  pid_t child = 0;
  const int error = posix_spawnp(&child, stdbuf, &setup.actions, &setup.attributes, argv, environ);
  if (error != 0) throw FatalError("can not exec libinput: " + describe_system_error(error));

  // Only the read end stays here; with standard input and error inherited
  // there is no other handle to close.
  write_end.reset();
  if (!read_end.valid()) throw FatalError("libinput has no stdout");
  return read_end;
}

}  // namespace swipedrag
