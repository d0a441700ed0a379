#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "command_channel.h"
#include "pointer_command.h"

namespace swipedrag {

// How long motion waits after a press of the left button has reached the X
// server. A swipe's first motion follows its press within a few
// milliseconds, as a mouse's never does, and Firefox on a busy machine then
// often begins a drag of a selection or a link but drops nothing at its end.
inline constexpr std::chrono::milliseconds PRESS_SETTLE_TIME{100};

// What the worker drives: libxdo on its X connection, or a recording in the
// tests.
class PointerOutput {
 public:
  virtual ~PointerOutput() = default;
  // 0 once it is sent, libxdo's error code otherwise.
  virtual int perform(const PointerCommand& command) = 0;
  // Returns once the X server has carried out everything sent so far.
  virtual void wait_until_carried_out() = 0;
};

struct CommandLoopEnd {
  // The command that failed and its code, if one did.
  std::optional<PointerCommand> failed;
  int code = 0;
  // Whether the left button is still pressed by this program.
  bool left_pressed = false;
};

// Carries out what `receiver` delivers, in order, until receiving ends or a
// command fails. After each press of the left button, once the X server has
// taken it, motion is held for `settle` and then sent as one move, so that
// the pointer still ends where it was sent; any other command that comes
// meanwhile ends the hold early, after the held motion has been sent. On a
// stop the held motion is dropped with the rest of the backlog.
CommandLoopEnd carry_out_commands(CommandReceiver& receiver, PointerOutput& output,
                                  std::chrono::nanoseconds settle = PRESS_SETTLE_TIME);

}  // namespace swipedrag
