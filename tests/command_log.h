#pragma once

// Reading what a handler queued, for tests that run without an X display.

#include <chrono>
#include <ostream>
#include <vector>

#include "xdo_handler.h"

namespace swipedrag {

inline PointerCommand Down() {
  return {XDoCommand::MouseDown, 1, 0};
}
inline PointerCommand Up() {
  return {XDoCommand::MouseUp, 1, 0};
}
inline PointerCommand Move(std::int32_t x, std::int32_t y) {
  return {XDoCommand::MoveMouseRelative, x, y};
}

inline std::ostream& operator<<(std::ostream& out, const PointerCommand& command) {
  switch (command.kind) {
    case XDoCommand::MouseUp:
      return out << "Up(" << command.a << ")";
    case XDoCommand::MouseDown:
      return out << "Down(" << command.a << ")";
    case XDoCommand::MoveMouseRelative:
      return out << "Move(" << command.a << ", " << command.b << ")";
  }
  return out << "?";
}

using Commands = std::vector<PointerCommand>;

// What is queued now. The handler's operations queue before they return, so
// nothing that they sent can be missing here.
inline Commands queued_now(CommandReceiver& receiver) {
  Commands out;
  while (auto command = receiver.try_receive()) out.push_back(*command);
  return out;
}

// A handler whose channel the test reads instead of a worker.
struct RecordedHandler {
  CommandChannelEnds ends = open_command_channel();
  CommandReceiver receiver = std::move(ends.receiver);
  XDoHandler handler = make_handler(std::move(ends.sender));

  Commands queued() { return queued_now(receiver); }
};

}  // namespace swipedrag
