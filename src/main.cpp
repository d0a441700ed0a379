// swipedrag: turns a three-finger touchpad swipe into a left-button drag on
// an X11 display. It reads the event lines of `libinput debug-events` and
// drives the pointer through libxdo.

#include <signal.h>

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "event_source.h"
#include "fatal.h"
#include "gesture.h"
#include "line_reader.h"
#include "parse_f32.h"
#include "program_end.h"
#include "tokenizer.h"
#include "utf8.h"
#include "xdo_handler.h"

namespace swipedrag {
namespace {

float read_acceleration(const std::vector<std::string_view>& arguments) {
  if (arguments.size() < 2) return 1.0f;
  return parse_f32(arguments[1]).value_or(1.0f);
}

// Reads the event stream until it ends. Sets `end_watched` once the end
// thread runs, from when on only that thread may end the process.
void run(int argc, char** argv, bool& end_watched) {
  // A write to a closed X connection must come back as an error that the
  // worker reports, not end the program in silence.
  ::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string_view> arguments(argv, argv + argc);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (!is_valid_utf8(arguments[i])) {
      throw FatalError("command-line argument " + std::to_string(i) + " is not valid UTF-8");
    }
  }
  const float acceleration = read_acceleration(arguments);

  // Before any thread starts, so that all of them inherit the mask.
  const EndSignals end_signals = block_end_signals();
  // Before any thread starts too: the child runs on between fork and exec.
  UniqueFd events = start_event_source();
  XDoHandler handler = start_handler();
  watch_for_end(end_signals, handler);
  end_watched = true;
  Tokenizer tokenizer = make_tokenizer();
  GestureState state = make_gesture_state(acceleration);
  LineReader reader(std::move(events));

  using namespace std::string_view_literals;
  while (const std::optional<std::string_view> line = reader.next_line()) {
    // Device names can hold any bytes, and libinput prints them in its
    // device lines: such a line is other input like any other. Only a
    // gesture line must be text, because its tokens are read.
    if (!is_valid_utf8(*line) && line->find("GESTURE_"sv) != std::string_view::npos) {
      throw FatalError("libinput printed a gesture line that is not valid UTF-8");
    }
    handle_line(state, tokenizer, handler, *line);
  }
  // Leaving this scope closes the pipe, then releases the handler: what was
  // queued is still carried out, but nothing more is sent, so a press that is
  // still held stays held and a delayed release that has not run is dropped.
}

}  // namespace
}  // namespace swipedrag

int main(int argc, char** argv) {
  bool end_watched = false;
  int status = 0;
  try {
    swipedrag::run(argc, argv, end_watched);
  } catch (const std::exception& failure) {
    swipedrag::print_failure(failure.what());
    status = swipedrag::FATAL_EXIT_STATUS;
  }
  if (end_watched) swipedrag::end_program(status);
  return status;
}
