#pragma once

#include "unique_fd.h"

namespace swipedrag {

// Starts `stdbuf -o0 libinput debug-events`, found through PATH, with its
// standard output on a pipe and its standard input and error inherited, and
// returns the pipe's read end. The child is never waited for: when this
// program ends first, the tool's next write fails with a broken pipe.
// Throws FatalError when the child can not be started.
UniqueFd start_event_source();

}  // namespace swipedrag
