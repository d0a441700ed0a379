#pragma once

#include <signal.h>

#include <chrono>

#include "xdo_handler.h"

namespace swipedrag {

// How the program ends, decided in one place. Once start-up has started the
// end thread, the process ends there and nowhere else, by the first of these
// to reach it:
// - the event stream ended: what was queued is carried out, nothing more is
//   sent, and the program exits with status 0;
// - a fatal stop, on the main thread, the worker or the display's watcher:
//   the left button is released if the program left it pressed and the X
//   connection still works, and the program exits with status 101;
// - a stop signal (SIGTERM, SIGINT or SIGHUP, unless it was ignored when the
//   program started): the left button is released if the program left it
//   pressed, and the program ends by that signal, as a service manager
//   expects of a plain stop.
// The first two reach the end thread as a private signal, so that all three
// queue up in one place and none of them can overtake another.

// The signals the end thread takes.
struct EndSignals {
  sigset_t set;
};

// Blocks the end signals in the calling thread, and so in every thread it
// starts afterwards. A stop signal that was ignored at start stays ignored,
// as `nohup` and a shell starting a background job mean it. Call before any
// other thread starts.
EndSignals block_end_signals();

// Starts the end thread for the program whose pointer side is `handler`. It
// holds a producer of its own, so that the worker does not end before the
// end has been decided.
void watch_for_end(const EndSignals& signals, const XDoHandler& handler);

// Whether watch_for_end() has run, so that end_program() may be called.
bool end_is_watched();

// Hands the end with `status` to the end thread and waits for it, from any
// thread. Only once watch_for_end() has run.
[[noreturn]] void end_program(int status);

// How long the end waits for the worker to finish what it still has to do.
inline constexpr std::chrono::milliseconds END_WAIT_LIMIT{200};

}  // namespace swipedrag
