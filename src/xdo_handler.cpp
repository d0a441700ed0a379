#include "xdo_handler.h"

#include <fcntl.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "fatal.h"

extern "C" {
#include <xdo.h>
}

namespace swipedrag {

// ---------------------------------------------------------------------------
// The worker

namespace {

std::string display_name_for_message() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) return "DISPLAY is not set";
  return std::string("can not open the X display \"") + display + "\"";
}

const char* command_name(XDoCommand kind) {
  switch (kind) {
    case XDoCommand::MouseUp:
      return "xdo_mouse_up";
    case XDoCommand::MouseDown:
      return "xdo_mouse_down";
    case XDoCommand::MoveMouseRelative:
      return "xdo_move_mouse_relative";
  }
  return "an unknown command";
}

int perform(const xdo_t* xdo, const PointerCommand& command) {
  switch (command.kind) {
    case XDoCommand::MouseUp:
      return xdo_mouse_up(xdo, CURRENTWINDOW, command.a);
    case XDoCommand::MouseDown:
      return xdo_mouse_down(xdo, CURRENTWINDOW, command.a);
    case XDoCommand::MoveMouseRelative:
      return xdo_move_mouse_relative(xdo, command.a, command.b);
  }
  return -1;
}

struct XDoInstance {
  xdo_t* xdo;
  ~XDoInstance() {
    if (xdo != nullptr) xdo_free(xdo);
  }
};

void run_worker(CommandReceiver receiver) {
  // A broken connection ends the program (end_program_on_lost_x_connection).
  const XDoInstance instance{xdo_new(nullptr)};
  if (instance.xdo == nullptr) {
    print_failure("can not initialize libxdo: " + display_name_for_message());
    return;
  }
  // Not for a libinput tool started later: the connection would live on in
  // it.
  ::fcntl(ConnectionNumber(instance.xdo->xdpy), F_SETFD, FD_CLOEXEC);
  // What this program has left pressed on the display, so that a stop
  // releases exactly that.
  bool left_pressed = false;
  // Receiving ends when every producer is gone and what was queued has been
  // carried out (the program is ending normally, so the worker ends without
  // a word), or at once when a stop was asked for.
  while (const std::optional<PointerCommand> command = receiver.receive()) {
    const int code = perform(instance.xdo, *command);
    if (code != 0) {
      print_failure(std::string(command_name(command->kind)) + " failed with code " + std::to_string(code));
      return;
    }
    if (command->kind != XDoCommand::MoveMouseRelative && command->a == 1) {
      left_pressed = command->kind == XDoCommand::MouseDown;
    }
  }
  if (left_pressed && receiver.release_requested()) {
    xdo_mouse_up(instance.xdo, CURRENTWINDOW, 1);
    // A round trip: the server has carried out the release when it answers.
    XSync(instance.xdo->xdpy, False);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// XDoHandler

XDoHandler::XDoHandler(CommandSender main_sender, std::shared_ptr<WorkerExit> worker_exit)
    : sender(std::move(main_sender)), timer(std::make_unique<DelayScheduler>()), worker(std::move(worker_exit)) {}

void XDoHandler::send(PointerCommand command) {
  if (!sender.send(command)) {
    throw FatalError(std::string("the pointer worker has stopped, can not send ") + command_name(command.kind));
  }
}

void XDoHandler::take_back_pending_release() {
  if (!release_guard) return;
  release_guard.reset();  // cancels it
  // If the delayed release had not run, the button is still pressed.
  button_down = true;
}

void XDoHandler::mouse_down(std::int32_t button) {
  take_back_pending_release();
  send({XDoCommand::MouseDown, button, 0});
  button_down = true;
}

void XDoHandler::mouse_up(std::int32_t button) {
  if (release_guard) {
    take_back_pending_release();
  } else if (!button_down) {
    return;
  }
  send({XDoCommand::MouseUp, button, 0});
  button_down = false;
}

void XDoHandler::move_mouse_relative(std::int32_t x, std::int32_t y) {
  take_back_pending_release();
  send({XDoCommand::MoveMouseRelative, x, y});
}

void XDoHandler::mouse_up_delay(std::int32_t button, std::chrono::nanoseconds delay) {
  auto release = [late_sender = sender.duplicate(), button]() mutable {
    if (!late_sender.send({XDoCommand::MouseUp, button, 0})) {
      throw std::runtime_error("the pointer worker has stopped, can not send the delayed release");
    }
  };
  // Assigning cancels and destroys a handle that was there, after the new
  // release has been scheduled.
  release_due = std::chrono::steady_clock::now() + delay;
  release_guard = timer->schedule(delay, std::move(release));
  button_down = false;
}

XDoHandler start_handler() {
  auto [sender, receiver] = open_command_channel();
  auto worker_exit = std::make_shared<WorkerExit>();
  XDoHandler handler(std::move(sender), worker_exit);
  std::thread([receiver = std::move(receiver), worker_exit]() mutable {
    run_worker(std::move(receiver));
    // The receiver is gone by now, so sends fail from here on.
    worker_exit->mark_done();
  }).detach();
  return handler;
}

}  // namespace swipedrag
