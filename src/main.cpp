// swipedrag: turns a three-finger touchpad swipe into a left-button drag on
// an X11 display. It reads the event lines of `libinput debug-events` and
// drives the pointer through libxdo. During a drag it also hears from the X
// server of the input of every other device, which ends the drag.

#include <signal.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "display_claim.h"
#include "event_loop.h"
#include "event_source.h"
#include "fatal.h"
#include "gesture.h"
#include "line_reader.h"
#include "login_session.h"
#include "parse_f32.h"
#include "program_end.h"
#include "session_gate.h"
#include "tokenizer.h"
#include "tool_devices.h"
#include "utf8.h"
#include "x_input_watch.h"
#include "xdo_handler.h"

namespace swipedrag {
namespace {

float read_acceleration(const std::vector<std::string_view>& arguments) {
  if (arguments.size() < 2) return 1.0f;
  return parse_f32(arguments[1]).value_or(1.0f);
}

// Appended to each reason not to start: the check says what else stands
// between the touchpad and a drag in this session.
constexpr const char* CHECK_HINT = " (swipedrag-session --check shows the whole path)";

// Under Wayland the program would drive XWayland's pointer only, which
// moves nothing the user sees outside X11 windows.
bool is_wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return type != nullptr && std::string_view(type) == "wayland";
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
  if (is_wayland_session()) {
    print_failure(std::string("this is a Wayland session, and swipedrag works with X11 only; not starting") +
                  CHECK_HINT);
    return;
  }
  const char* display = std::getenv("DISPLAY");
  LoginSession session = LoginSession::find(display != nullptr ? display : "");
  if (session.lookup() == LoginSession::Lookup::NotTied) {
    // Read without a session, the touchpad would be read whichever session
    // is the active one, another user's after a switch, for a display that
    // nobody at that seat may see.
    print_failure("no login session of this user is on the X display \"" +
                  std::string(display != nullptr ? display : "") +
                  "\", so it is not known when the touchpad is this session's; not starting" + CHECK_HINT);
    return;
  }
  if (session.has_no_touchpad()) {
    // Such a session is on no seat, and logind counts it active for good:
    // the touchpad read would be a seat's, and the drag would land on a
    // display that nobody at that seat sees.
    print_failure("the login session \"" + session.id() +
                  "\" is a remote one or has no seat, so it has no touchpad to read; not starting" + CHECK_HINT);
    return;
  }
  const std::string seat = session.seat();

  // Before any thread starts, so that all of them inherit the mask.
  const EndSignals end_signals = block_end_signals();
  end_program_on_lost_x_connection();
  // With the touchpad's access alone the tool reads no keyboard and no other
  // mouse; the X server hears them all. Opened while this is the only
  // thread, as the watch asks, and before the claim, whose connection holds
  // the server grabbed until its watcher first flushes it.
  const std::unique_ptr<XInputWatch> watch = XInputWatch::open();
  // Before the tool starts: a second swipedrag must not open the touchpad.
  const DisplayClaim claim = claim_display();
  if (claim.outcome == DisplayClaim::Outcome::TakenByAnother) {
    print_failure("one runs already on the X display \"" + claim.display_name + "\"; not starting another" +
                  CHECK_HINT);
    return;
  }
  XDoHandler handler = start_handler();
  watch_for_end(end_signals, handler);
  end_watched = true;
  watch_display(claim);
  const auto gate = std::make_shared<SessionGate>();
  follow_login_session(std::move(session), gate);
  Tokenizer tokenizer = make_tokenizer();
  GestureState state = make_gesture_state(acceleration);

  for (;;) {
    gate->wait_until_active();
    // From the main thread, which lives as long as the program: the tool
    // ends when the thread that started it does.
    EventSource source = start_event_source(seat);
    gate->tool_started(source.pid);
    // Each tool opens its devices anew.
    ToolDevices devices;
    read_events(std::move(source.output), state, tokenizer, handler, watch.get(), devices);
    const bool session_left = gate->tool_ended();
    reap_event_source(source.pid);
    if (!session_left) break;
    // Another session is the active one now: what this one pressed is let
    // go, as for any other input, and nothing is read until it is back.
    handler.mouse_up(LEFT_BUTTON);
  }
  // Leaving this scope releases the handler: what was queued is still
  // carried out, but nothing more is sent, so a press that is still held
  // stays held and a delayed release that has not run is dropped.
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
