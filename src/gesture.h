#pragma once

#include <chrono>
#include <optional>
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

// Input of a device other than the swiping fingers, whether the tool's line
// or the X server told of it: the button comes up at once, and the motion
// not yet sent stays as it is. Twice, or from both, is the same as once.
void handle_other_input(XDoHandler& handler);

// While other input would end a drag: from the press for as long as the
// button is held, and while a release is pending, until it is due.
struct OtherInputWindow {
  bool open = false;
  // When it closes by itself; nothing while the button is held.
  std::optional<std::chrono::steady_clock::time_point> closes_at;
};
OtherInputWindow other_input_window(const XDoHandler& handler);

}  // namespace swipedrag
