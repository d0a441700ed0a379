#pragma once

#include "unique_fd.h"

namespace swipedrag {

// Starts `stdbuf -o0 libinput debug-events`, found through PATH, with its
// standard output on a pipe and its standard input and error inherited, and
// returns the pipe's read end. The child is never waited for; the kernel ends
// it with SIGKILL when this program ends, whichever way that is. Throws
// FatalError when the child can not be started. Call while this program has
// only one thread: the child runs on between fork and exec.
UniqueFd start_event_source();

}  // namespace swipedrag
