#include "gesture.h"

#include <cmath>
#include <span>
#include <string>

#include "fatal.h"
#include "parse_f32.h"
#include "utf8.h"

namespace swipedrag {

namespace {

bool is_all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// libinput's event time: a sign, digits, a point, digits and "s" ("+2.841s").
bool is_event_time(std::string_view text) {
  if (text.size() < 5 || (text[0] != '+' && text[0] != '-') || text.back() != 's') return false;
  const std::string_view number = text.substr(1, text.size() - 2);
  const auto point = number.find('.');
  return point != std::string_view::npos && is_all_digits(number.substr(0, point)) &&
         is_all_digits(number.substr(point + 1));
}

// The gesture line's columns, with the repeat count that libinput 1.27 and
// later print on the second and later of consecutive updates
// ("GESTURE_SWIPE_UPDATE  2  +2.841s ...") left out. Without that, the time
// would stand where the finger count belongs and every drag would end at its
// second update. Older versions print the time as the third column, which
// is never all digits, so their lines are read as they stand.
struct GestureTokens {
  std::span<const std::string_view> tokens;
  std::size_t skipped;

  std::size_t size() const { return tokens.size() - skipped; }
  std::string_view operator[](std::size_t i) const { return tokens[printed_index(i)]; }
  // Messages count the columns as the user sees them printed.
  std::size_t printed_index(std::size_t i) const { return i < 2 ? i : i + skipped; }
  std::size_t printed_size() const { return tokens.size(); }
};

GestureTokens gesture_tokens(std::span<const std::string_view> tokens) {
  const bool has_repeat_count = tokens.size() >= 4 && is_all_digits(tokens[2]) && is_event_time(tokens[3]);
  return {tokens, has_repeat_count ? std::size_t{1} : std::size_t{0}};
}

std::string quoted_for_message(std::string_view token) {
  if (token.size() > 64) return "a token of " + std::to_string(token.size()) + " bytes";
  return "\"" + std::string(token) + "\"";
}

float motion_token(const GestureTokens& tokens, std::size_t index) {
  if (tokens.size() <= index) {
    throw FatalError("swipe update line has no token " + std::to_string(tokens.printed_index(index)) + " (it has " +
                     std::to_string(tokens.printed_size()) + " tokens)");
  }
  const std::optional<float> value = parse_f32(tokens[index]);
  if (!value) {
    throw FatalError("token " + std::to_string(tokens.printed_index(index)) +
                     " of a swipe update line is not a number: " + quoted_for_message(tokens[index]));
  }
  return *value;
}

void send_accumulated_motion(GestureState& state, XDoHandler& handler) {
  handler.move_mouse_relative(to_i32(state.x_accum), to_i32(state.y_accum));
}

void swipe_update(GestureState& state, XDoHandler& handler, const GestureTokens& tokens) {
  const float dx = motion_token(tokens, 4);
  const float dy = motion_token(tokens, 5);
  // Each product and each sum is rounded to float on its own.
  const float scaled_dx = dx * state.acceleration;
  state.x_accum = state.x_accum + scaled_dx;
  const float scaled_dy = dy * state.acceleration;
  state.y_accum = state.y_accum + scaled_dy;
  // Strictly greater, and a NaN is never greater, so NaN motion is held back
  // until a swipe end sends it as 0.
  if (std::fabs(state.x_accum) > MOVE_THRESHOLD || std::fabs(state.y_accum) > MOVE_THRESHOLD) {
    send_accumulated_motion(state, handler);
    // The fraction cut off by the conversion is dropped, not carried over.
    state.x_accum = 0.0f;
    state.y_accum = 0.0f;
  }
}

// libinput's tool prints its own log messages on standard output, between
// the events, in three forms (its log handler is the same from 1.11 to 1.31):
//  - a device's message, "event4  - DEVICE NAME: TEXT": the event node's
//    name, padded, then a lone "-". An event line has the event's name
//    as its second token (" event4   GESTURE_SWIPE_UPDATE ...",
//    "-event9   DEVICE_ADDED ..."), so none is ever taken for a message;
//  - a message of no device: "client bug: ...", "libinput bug: ..." or
//    "kernel bug: ...", from the line's first byte;
//  - "See https://...", the second line of the touch jump message.
// Only the start of the line is looked at: the TEXT is free and can name
// anything, a gesture or a bug, and a device's name can hold any bytes.
bool is_tool_message(std::string_view line, std::span<const std::string_view> tokens) {
  using namespace std::string_view_literals;
  if (tokens.size() >= 2 && tokens[1] == "-"sv) return true;
  for (const std::string_view start : {"client bug:"sv, "libinput bug:"sv, "kernel bug:"sv, "See https://"sv}) {
    if (line.starts_with(start)) return true;
  }
  return false;
}

}  // namespace

void handle_other_input(XDoHandler& handler) {
  handler.mouse_up(LEFT_BUTTON);
}

OtherInputWindow other_input_window(const XDoHandler& handler) {
  if (handler.button_down) return {true, std::nullopt};
  if (!handler.release_guard) return {};
  // The clock is read only while a release is pending, not on every line.
  if (std::chrono::steady_clock::now() >= handler.release_due) return {};
  return {true, handler.release_due};
}

GestureState make_gesture_state(float acceleration) {
  return {acceleration, 0.0f, 0.0f};
}

void handle_line(GestureState& state, Tokenizer& tokenizer, XDoHandler& handler, std::string_view line) {
  using namespace std::string_view_literals;
  // A message is told by token 1; a gesture line reads nothing past token 5,
  // and with a repeat count that is column 6.
  const std::span<const std::string_view> columns = tokenize(tokenizer, line, 7);
  // The tool's messages say something about the tool or the machine, such as
  // that it lags behind: they are not input and leave a drag and a pending
  // release as they are. Told apart first, since their text can hold
  // "GESTURE_" and must not be read as a gesture line, let alone stop the
  // program.
  if (is_tool_message(line, columns)) return;
  // Pointer motion, buttons, keys, scrolling, device changes: any other input
  // that is not a gesture ends a drag at once.
  if (line.find("GESTURE_"sv) == std::string_view::npos) {
    handle_other_input(handler);
    return;
  }
  // Device names can hold any bytes, and libinput prints them in its device
  // lines and messages: such a line is other input, or no input, like any
  // other. Only a gesture line must be text, because its tokens are read.
  if (!is_valid_utf8(line)) throw FatalError("libinput printed a gesture line that is not valid UTF-8");

  const GestureTokens tokens = gesture_tokens(columns);
  if (tokens.size() < 4) {
    const std::size_t missing = tokens.size() < 2 ? 1 : tokens.printed_index(3);
    throw FatalError("gesture line has no token " + std::to_string(missing) + " (it has " +
                     std::to_string(tokens.printed_size()) + " tokens)");
  }
  const std::string_view name = tokens[1];
  const std::string_view fingers = tokens[3];

  // Holds come with every finger count: a three-finger swipe often starts
  // as one, and a one-finger hold is how libinput reports a resting finger.
  if (fingers != "3"sv && !name.starts_with("GESTURE_HOLD"sv)) {
    handle_other_input(handler);
    return;
  }
  const bool cancelled = tokens.size() >= 5 && tokens[4] == "cancelled"sv;

  if (name == "GESTURE_SWIPE_BEGIN"sv) {
    state.y_accum = 0.0f;
    handler.mouse_down(LEFT_BUTTON);
    state.x_accum = 0.0f;
  } else if (name == "GESTURE_SWIPE_UPDATE"sv) {
    swipe_update(state, handler, tokens);
  } else if (name == "GESTURE_SWIPE_END"sv) {
    // Sent even when it is (0, 0): the end always carries the remainder.
    send_accumulated_motion(state, handler);
    if (cancelled) {
      handler.mouse_up(LEFT_BUTTON);
    } else {
      handler.mouse_up_delay(LEFT_BUTTON, RELEASE_DELAY);
    }
  } else if (name == "GESTURE_HOLD_BEGIN"sv) {
    // A hold that turns into a swipe must not end the drag.
  } else if (name == "GESTURE_HOLD_END"sv) {
    // A cancelled hold is one that became a swipe; a finished one is a tap
    // or a resting finger, which ends the drag.
    if (!cancelled) handle_other_input(handler);
  } else {
    handle_other_input(handler);
  }
}

}  // namespace swipedrag
