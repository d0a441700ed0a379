#pragma once

#include <cstdint>

namespace swipedrag {

enum class XDoCommand : std::uint8_t {
  MouseUp = 0,
  MouseDown = 1,
  MoveMouseRelative = 2,
};

// What the handler asks of the worker. For MouseUp and MouseDown `a` is the
// button and `b` is unused; for MoveMouseRelative they are the horizontal and
// vertical offsets in pixels.
struct PointerCommand {
  XDoCommand kind;
  std::int32_t a;
  std::int32_t b;

  bool operator==(const PointerCommand&) const = default;
};

}  // namespace swipedrag
