#pragma once

#include <sys/types.h>

#include <string>

#include "unique_fd.h"

namespace swipedrag {

struct EventSource {
  UniqueFd output;
  pid_t pid = 0;
};

// Starts `stdbuf -o0 libinput debug-events`, found through PATH, with its
// standard output on a pipe and its standard input and error inherited, and
// returns the pipe's read end and the tool's process (stdbuf becomes the tool
// by exec). The kernel ends the tool with SIGKILL when the calling thread
// ends, and so, called from the main thread, when this program ends,
// whichever way that is. Throws FatalError when the child can not be
// started. Other threads may run: the child calls only what is safe between
// fork and exec.
// On a seat other than seat0 the tool reads that seat's devices
// (`--udev SEAT`); an empty `seat` is seat0.
EventSource start_event_source(const std::string& seat);

// Waits for a tool whose output has ended, so that it leaves no zombie
// behind when the program goes on with a new one.
void reap_event_source(pid_t pid);

}  // namespace swipedrag
