#pragma once

// Reading what a handler queued, for tests that run without an X display:
// a thread takes the commands off the channel's real consumer end, as the
// worker would, and keeps them for the test.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "command_channel.h"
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

// The consumer of a channel, on a thread of its own. It ends when receiving
// does: once every producer is gone.
class CommandRecorder {
 public:
  explicit CommandRecorder(CommandReceiver receiver) : thread_([this, r = std::move(receiver)]() mutable { run(r); }) {}
  CommandRecorder(const CommandRecorder&) = delete;
  CommandRecorder& operator=(const CommandRecorder&) = delete;
  ~CommandRecorder() { thread_.join(); }

  // Everything queued through `producer`'s channel until now, and not taken
  // yet. A marker sent behind them shows when all have been received; with
  // no producer left, what came before the end.
  Commands queued(const CommandSender& producer) {
    CommandSender marker_sender = producer.duplicate();
    const bool marked = marker_sender.send(MARKER);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return marked ? markers_ > 0 : ended_; });
    Commands out;
    while (!log_.empty()) {
      const PointerCommand command = log_.front();
      log_.pop_front();
      if (command == MARKER) {
        --markers_;
        break;
      }
      out.push_back(command);
    }
    return out;
  }
  // The next command, if one comes within `timeout` and before the end.
  std::optional<PointerCommand> next_within(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return !log_.empty() || ended_; });
    if (log_.empty()) return std::nullopt;
    const PointerCommand command = log_.front();
    log_.pop_front();
    return command;
  }
  // Whether receiving has ended, within `timeout`.
  bool ended_within(std::chrono::nanoseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_; });
  }

 private:
  // A kind the handler never sends.
  static constexpr PointerCommand MARKER{static_cast<XDoCommand>(0xff), 0, 0};

  void run(CommandReceiver& receiver) {
    while (const std::optional<PointerCommand> command = receiver.receive()) {
      std::lock_guard lock(mutex_);
      log_.push_back(*command);
      if (*command == MARKER) ++markers_;
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<PointerCommand> log_;
  int markers_ = 0;
  bool ended_ = false;
  std::thread thread_;  // last: it starts once the rest is in place
};

// A handler whose commands a recorder takes instead of a worker.
struct RecordedHandler {
  CommandChannelEnds ends = open_command_channel();
  CommandRecorder recorder{std::move(ends.receiver)};
  XDoHandler handler{std::move(ends.sender)};

  Commands queued() { return recorder.queued(handler.sender); }
  std::optional<PointerCommand> next_within(std::chrono::nanoseconds timeout) { return recorder.next_within(timeout); }
};

}  // namespace swipedrag
