#pragma once

#include <chrono>
#include <string_view>

#include "tokenizer.h"
#include "xdo_handler.h"

namespace swipedrag {

inline constexpr std::int32_t LEFT_BUTTON = 1;
inline constexpr float MOVE_THRESHOLD = 1.0f;
inline constexpr std::chrono::milliseconds RELEASE_DELAY{600};

// Finger motion not yet sent, in pixels after scaling by `acceleration`.
struct GestureState {
  float acceleration;
  float x_accum;
  float y_accum;
};

GestureState make_gesture_state(float acceleration);

// Turns one line of `libinput debug-events` into pointer actions: a
// three-finger swipe presses the left button, moves the pointer and releases
// the button at its end; any other input releases at once. The tool's own
// log messages are not input and change nothing. Throws FatalError for a
// gesture line that is not valid UTF-8 or lacks the tokens it must have.
void handle_line(GestureState& state, Tokenizer& tokenizer, XDoHandler& handler, std::string_view line);

}  // namespace swipedrag
