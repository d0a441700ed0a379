#include "event_loop.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "fatal.h"
#include "line_reader.h"

namespace swipedrag {

namespace {

enum class Ready { Tool, XServer, Neither };

// Waits until the tool's output or the X connection has something, or the
// window for other input has closed by itself.
Ready wait_for_either(int tool, const XInputWatch& watch, const OtherInputWindow& window) {
  if (watch.has_queued_events()) return Ready::XServer;
  pollfd descriptors[2] = {{tool, POLLIN, 0}, {watch.descriptor(), POLLIN, 0}};
  timespec timeout{};
  const timespec* limit = nullptr;
  if (window.closes_at) {
    const auto left = std::chrono::ceil<std::chrono::nanoseconds>(*window.closes_at - std::chrono::steady_clock::now());
    const auto nanoseconds = std::max<std::chrono::nanoseconds::rep>(left.count(), 0);
    timeout.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    limit = &timeout;
  }
  for (;;) {
    const int ready = ::ppoll(descriptors, 2, limit, nullptr);
    if (ready > 0) break;
    if (ready == 0) return Ready::Neither;
    if (errno != EINTR)
      throw FatalError(std::string("can not wait for libinput and the X server: ") + std::strerror(errno));
  }
  // The X server first: its input may be older than the line beside it,
  // and either way the drag ends the same.
  if (descriptors[1].revents != 0) return Ready::XServer;
  return Ready::Tool;
}

}  // namespace

void read_events(UniqueFd events, GestureState& state, Tokenizer& tokenizer, XDoHandler& handler, XInputWatch* watch,
                 ToolDevices& devices) {
  LineReader reader(std::move(events));
  for (;;) {
    if (watch != nullptr) {
      const OtherInputWindow window = other_input_window(handler);
      watch->listen(window.open);
      // A line already read is handled first, as it would be without the
      // watch.
      if (window.open && !reader.has_buffered_bytes()) {
        const Ready ready = wait_for_either(reader.descriptor(), *watch, window);
        if (ready == Ready::XServer) {
          if (watch->read_other_input(devices)) handle_other_input(handler);
          continue;
        }
        if (ready == Ready::Neither) continue;
      }
    }
    const std::optional<std::string_view> line = reader.next_line();
    if (!line) break;
    devices.note_line(*line);
    handle_line(state, tokenizer, handler, *line);
  }
}

}  // namespace swipedrag
