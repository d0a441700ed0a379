#include "command_loop.h"

#include <utility>

namespace swipedrag {

namespace {

using Clock = std::chrono::steady_clock;

bool is_left_button(const PointerCommand& command) {
  return command.kind != XDoCommand::MoveMouseRelative && command.a == 1;
}

// Motion that has come during a hold, added up.
struct HeldMotion {
  std::optional<Clock::time_point> until;
  std::int64_t x = 0;
  std::int64_t y = 0;

  void add(const PointerCommand& move) {
    x += move.a;
    y += move.b;
  }
  // The held motion as one move, if it moves at all; the hold is over.
  std::optional<PointerCommand> take() {
    until.reset();
    const PointerCommand move{XDoCommand::MoveMouseRelative, static_cast<std::int32_t>(std::exchange(x, 0)),
                              static_cast<std::int32_t>(std::exchange(y, 0))};
    if (move.a == 0 && move.b == 0) return std::nullopt;
    return move;
  }
};

}  // namespace

CommandLoopEnd carry_out_commands(CommandReceiver& receiver, PointerOutput& output, std::chrono::nanoseconds settle) {
  CommandLoopEnd end;
  HeldMotion held;
  auto send = [&](const PointerCommand& command) {
    end.code = output.perform(command);
    if (end.code != 0) end.failed = command;
    return end.code == 0;
  };
  auto send_held = [&] {
    const std::optional<PointerCommand> move = held.take();
    return !move || send(*move);
  };
  while (true) {
    const std::optional<PointerCommand> command = held.until ? receiver.receive_until(*held.until) : receiver.receive();
    if (!command) {
      // The hold is over, or receiving has ended. Either way the held motion
      // is due, unless the program is stopping.
      if (!held.until) break;
      if (receiver.stop_requested()) break;
      if (!send_held()) break;
      continue;
    }
    if (held.until && command->kind == XDoCommand::MoveMouseRelative) {
      held.add(*command);
      continue;
    }
    if (!send_held() || !send(*command)) break;
    if (is_left_button(*command)) {
      end.left_pressed = command->kind == XDoCommand::MouseDown;
      if (end.left_pressed && settle > Clock::duration::zero()) {
        output.wait_until_carried_out();
        held.until = Clock::now() + std::chrono::duration_cast<Clock::duration>(settle);
      }
    }
  }
  return end;
}

}  // namespace swipedrag
