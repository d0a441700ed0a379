// Arbitrary bytes through the program's own reader and interpreter. The first line is read as the factor, as the
// command line's first argument would be. The defined fatal stops are expected outcomes; anything else that goes wrong,
// or a command the interpreter's rules can not produce for the line it handled, is a crash.

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "../command_log.h"
#include "fatal.h"
#include "gesture.h"
#include "line_reader.h"
#include "parse_f32.h"
#include "tokenizer.h"

namespace {

using namespace swipedrag;

[[noreturn]] void fail(const char* what, std::string_view line) {
  std::fprintf(stderr, "%s, on the line \"%.*s\"\n", what, static_cast<int>(line.size()), line.data());
  std::abort();
}

bool is_expected_stop(std::string_view message) {
  for (std::string_view prefix :
       {"gesture line has no token ", "swipe update line has no token ",
        "token 4 of a swipe update line is not a number: ", "token 5 of a swipe update line is not a number: ",
        "token 6 of a swipe update line is not a number: ",
        "libinput printed a gesture line that is not valid UTF-8"}) {
    if (message.starts_with(prefix)) return true;
  }
  return false;
}

bool contains(std::string_view line, std::string_view what) {
  return line.find(what) != std::string_view::npos;
}

// The tool's own log messages, whose text may hold anything, "GESTURE_" too:
// a device's message ("event4  - NAME: TEXT", a lone "-" as the second
// token), a bug report of no device, and the touch jump message's
// "See https://" line.
bool is_tool_message(std::string_view line) {
  static Tokenizer tokenizer = make_tokenizer();
  const auto tokens = tokenize(tokenizer, line, 2);
  if (tokens.size() == 2 && tokens[1] == "-") return true;
  for (std::string_view start : {"client bug:", "libinput bug:", "kernel bug:", "See https://"}) {
    if (line.starts_with(start)) return true;
  }
  return false;
}

// What a single line may ask for, whatever came before it.
void check_commands(std::string_view line, const Commands& commands) {
  if (commands.size() > 2) fail("more than two commands for one line", line);
  for (const PointerCommand& command : commands) {
    switch (command.kind) {
      case XDoCommand::MouseDown:
        if (!contains(line, "GESTURE_SWIPE_BEGIN")) fail("a press for a line that is not a swipe begin", line);
        [[fallthrough]];
      case XDoCommand::MouseUp:
        if (command.a != 1 || command.b != 0) fail("a button command for another button than the left", line);
        break;
      case XDoCommand::MoveMouseRelative:
        if (!contains(line, "GESTURE_SWIPE_UPDATE") && !contains(line, "GESTURE_SWIPE_END")) {
          fail("a move for a line that is neither a swipe update nor an end", line);
        }
        // An update moves only once the motion is past a pixel, and then by at
        // least one on that axis.
        if (!contains(line, "GESTURE_SWIPE_END") && command.a == 0 && command.b == 0) {
          fail("a move of nothing for an update", line);
        }
        break;
      default:
        fail("a command of no known kind", line);
    }
  }
  if (is_tool_message(line) && !commands.empty()) fail("the tool's own message did something", line);
  if (!contains(line, "GESTURE_") && !(commands.empty() || commands == Commands{Up()})) {
    fail("other input did something else than release", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("lines", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size) || ::lseek(fd, 0, SEEK_SET) != 0) std::abort();
  LineReader reader{UniqueFd(fd)};

  const auto first = reader.next_line();
  if (!first) return 0;
  GestureState state = make_gesture_state(parse_f32(*first).value_or(1.0f));
  Tokenizer tokenizer = make_tokenizer();
  RecordedHandler recorded;
  const auto started = std::chrono::steady_clock::now();
  while (const auto line = reader.next_line()) {
    try {
      handle_line(state, tokenizer, recorded.handler, *line);
    } catch (const FatalError& stop) {
      if (is_tool_message(*line)) fail("a fatal stop for the tool's own message", *line);
      if (!is_expected_stop(stop.what())) fail(stop.what(), *line);
      break;
    }
    const Commands commands = recorded.queued();
    // A delayed release that came due would show up beside some later line.
    if (std::chrono::steady_clock::now() - started < RELEASE_DELAY - std::chrono::milliseconds(100)) {
      check_commands(*line, commands);
    }
  }
  return 0;
}
