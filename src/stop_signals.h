#pragma once

#include <chrono>
#include <memory>

#include "xdo_handler.h"

namespace swipedrag {

// SIGTERM, SIGINT and SIGHUP. When one arrives, the program releases the left
// button if it has left it pressed (a drag, or a release still pending), waits
// until the X server has carried that out, and then ends as the signal would
// have ended it, so that a service manager sees a normal stop.

// Blocks the stop signals in the calling thread and so in every thread it
// starts afterwards; only the watcher thread takes them.
void block_stop_signals();

// Starts the watcher thread, which owns nothing of the handler: it only asks
// the worker to stop and waits for it.
void watch_stop_signals(const XDoHandler& handler);

// At the end of the stream: if a stop signal has come (the same Ctrl+C or
// service stop often ends the libinput tool too), lets the watcher finish
// instead of ending with status 0 underneath it.
void wait_for_stop_in_progress();

// How long the watcher waits for the release to reach the X server.
inline constexpr std::chrono::milliseconds STOP_RELEASE_LIMIT{200};

}  // namespace swipedrag
