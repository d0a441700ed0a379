#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace swipedrag {

enum class XDoCommand : std::uint8_t {
  MouseUp = 0,
  MouseDown = 1,
  MoveMouseRelative = 2,
};

// For MouseUp and MouseDown `a` is the button and `b` is unused; for
// MoveMouseRelative they are the horizontal and vertical offsets in pixels.
struct PointerCommand {
  XDoCommand kind;
  std::int32_t a;
  std::int32_t b;

  bool operator==(const PointerCommand&) const = default;
};

// ---------------------------------------------------------------------------
// The command channel: an unbounded FIFO with any number of producers and one
// consumer. Its storage is a ring that only grows, so that sending allocates
// nothing once it has reached the largest backlog seen.
struct CommandChannel {
  std::mutex mutex;
  std::vector<PointerCommand> ring;
  std::size_t head = 0;
  std::size_t count = 0;
  std::size_t producers = 0;
  bool consumer_gone = false;
  // The consumer sleeps on this word with a futex of its own rather than on
  // a condition variable: one wait and one wake per command that finds it
  // asleep, and no system call at all for a command that finds it busy.
  std::atomic<std::uint32_t> wake_word{0};
  bool consumer_waiting = false;
  // Set when the program is stopping on a signal: the consumer takes what is
  // queued and then stops; later sends are dropped (and still succeed, so that
  // nobody takes the stop for a failure).
  bool stopping = false;
};

// Asks the consumer of `channel`, if it is still there, to stop once it has
// taken what is queued.
void request_stop(const std::weak_ptr<CommandChannel>& channel);

// A producer. Copying it makes an independent producer of the same channel;
// the consumer learns that all of them are gone when the last one is
// destroyed.
class CommandSender {
 public:
  CommandSender() = default;
  explicit CommandSender(std::shared_ptr<CommandChannel> channel);
  CommandSender(const CommandSender& other);
  CommandSender(CommandSender&& other) noexcept = default;
  CommandSender& operator=(const CommandSender& other);
  CommandSender& operator=(CommandSender&& other) noexcept;
  ~CommandSender();

  CommandSender duplicate() const { return *this; }
  // The channel, without being one of its producers.
  std::weak_ptr<CommandChannel> channel() const { return channel_; }
  // Never blocks. False when the consumer is gone.
  [[nodiscard]] bool send(PointerCommand command);
  void close();

 private:
  std::shared_ptr<CommandChannel> channel_;
};

class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<CommandChannel> channel);
  CommandReceiver(CommandReceiver&& other) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) = delete;
  ~CommandReceiver();

  // Waits for the next command; nothing when the channel is empty and every
  // producer is gone.
  std::optional<PointerCommand> receive();
  // The next command if one is queued, without waiting.
  std::optional<PointerCommand> try_receive();
  // As receive(), but gives up after `timeout`.
  std::optional<PointerCommand> receive_for(std::chrono::nanoseconds timeout);
  // Whether receiving ended because a stop was requested.
  bool stop_requested() const;

 private:
  std::optional<PointerCommand> receive_until(const std::optional<std::chrono::steady_clock::time_point>& deadline);

  std::shared_ptr<CommandChannel> channel_;
};

struct CommandChannelEnds {
  CommandSender sender;
  CommandReceiver receiver;
};

CommandChannelEnds open_command_channel();

// ---------------------------------------------------------------------------
// The delayed release. A CancelHandle shares a flag with its scheduled entry;
// the scheduler reads the flag just before it would run the callback.
class CancelHandle {
 public:
  explicit CancelHandle(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  CancelHandle(CancelHandle&& other) noexcept = default;
  CancelHandle& operator=(CancelHandle&& other) noexcept;
  ~CancelHandle() { cancel(); }

  void cancel() {
    if (flag_) flag_->store(false, std::memory_order_relaxed);
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Runs each callback once, on its own thread, no earlier than its delay after
// it was scheduled. The thread sleeps until the earliest deadline or a new
// entry, never longer or shorter. A callback that throws ends the thread with
// its message. Destroying the scheduler stops the thread and drops whatever
// has not run.
class DelayScheduler {
 public:
  DelayScheduler();
  DelayScheduler(const DelayScheduler&) = delete;
  DelayScheduler& operator=(const DelayScheduler&) = delete;
  ~DelayScheduler();

  CancelHandle schedule(std::chrono::nanoseconds delay, std::function<void()> callback);

 private:
  struct Entry {
    std::chrono::steady_clock::time_point deadline;
    std::shared_ptr<std::atomic<bool>> scheduled;
    std::function<void()> callback;
  };

  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
  bool stopping_ = false;
  std::thread thread_;  // last: it starts once the rest is in place
};

// ---------------------------------------------------------------------------
// Set by the worker when it has given up its X connection, so that releasing
// the handler can let it finish what was already queued.
struct WorkerExit {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;

  void mark_done() {
    std::lock_guard lock(mutex);
    done = true;
    done_changed.notify_all();
  }
  // Waits until the worker has ended, but no longer than `limit`.
  void wait_for_end(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    done_changed.wait_for(lock, limit, [this] { return done; });
  }
};

// The pointer action handler. Its operations only queue commands; the worker
// thread performs them. Only the main thread uses it, so it needs no lock.
struct XDoHandler {
  CommandSender sender;
  std::unique_ptr<DelayScheduler> timer;
  std::optional<CancelHandle> release_guard;
  bool button_down = false;
  // Empty for a handler without a worker of its own.
  std::shared_ptr<WorkerExit> worker;

  XDoHandler(CommandSender main_sender, std::shared_ptr<WorkerExit> worker_exit);
  XDoHandler(XDoHandler&&) noexcept = default;
  XDoHandler& operator=(XDoHandler&&) = delete;
  ~XDoHandler();

  void mouse_down(std::int32_t button);
  void mouse_up(std::int32_t button);
  void move_mouse_relative(std::int32_t x, std::int32_t y);
  void mouse_up_delay(std::int32_t button, std::chrono::nanoseconds delay);

 private:
  void take_back_pending_release();
  void send(PointerCommand command);
};

// Starts the scheduler and the worker thread that owns the X connection.
XDoHandler start_handler();

// A handler whose commands go to `sender` instead of a worker; the caller
// reads the other end of the channel.
XDoHandler make_handler(CommandSender sender);

// How long releasing the handler waits for the worker to carry out what was
// queued before the end.
inline constexpr std::chrono::milliseconds WORKER_DRAIN_LIMIT{1000};

}  // namespace swipedrag
