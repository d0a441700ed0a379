#include "xdo_handler.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "fatal.h"

extern "C" {
#include <xdo.h>
}

namespace swipedrag {

// ---------------------------------------------------------------------------
// CommandChannel

namespace {

// Sleeps while `word` still holds `seen`, until `deadline` if there is one.
// Spurious returns are fine: callers look at the channel again.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t seen,
                const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  timespec at{};
  if (deadline) {
    const auto since_epoch = deadline->time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    at.tv_sec = static_cast<time_t>(seconds.count());
    at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count());
  }
  // steady_clock is CLOCK_MONOTONIC, which FUTEX_WAIT_BITSET measures absolute
  // deadlines on.
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, seen,
            deadline ? &at : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void futex_wake(std::atomic<std::uint32_t>& word) {
  word.fetch_add(1, std::memory_order_release);
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Under the channel's lock: marks the consumer asleep and gives the word to
// wait on. Whoever finds it asleep wakes it and clears the mark, so a burst
// of sends wakes it once.
std::uint32_t prepare_to_sleep(CommandChannel& channel) {
  channel.consumer_waiting = true;
  return channel.wake_word.load(std::memory_order_acquire);
}

// Under the channel's lock: whether the caller must wake the consumer.
bool take_wake_up(CommandChannel& channel) {
  return std::exchange(channel.consumer_waiting, false);
}

}  // namespace

CommandChannelEnds open_command_channel() {
  auto channel = std::make_shared<CommandChannel>();
  channel->ring.resize(64);
  return {CommandSender(channel), CommandReceiver(channel)};
}

CommandSender::CommandSender(std::shared_ptr<CommandChannel> channel) : channel_(std::move(channel)) {
  std::lock_guard lock(channel_->mutex);
  ++channel_->producers;
}

CommandSender::CommandSender(const CommandSender& other) : channel_(other.channel_) {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  ++channel_->producers;
}

CommandSender& CommandSender::operator=(const CommandSender& other) {
  if (this != &other) *this = CommandSender(other);
  return *this;
}

CommandSender& CommandSender::operator=(CommandSender&& other) noexcept {
  if (this != &other) {
    close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

CommandSender::~CommandSender() {
  close();
}

void CommandSender::close() {
  if (!channel_) return;
  bool wake = false;
  {
    std::lock_guard lock(channel_->mutex);
    wake = --channel_->producers == 0 && take_wake_up(*channel_);
  }
  if (wake) futex_wake(channel_->wake_word);
  channel_.reset();
}

bool CommandSender::send(PointerCommand command) {
  if (!channel_) return false;
  CommandChannel& channel = *channel_;
  bool wake = false;
  {
    std::lock_guard lock(channel.mutex);
    if (channel.consumer_gone) return false;
    if (channel.stopping) return true;
    if (channel.count == channel.ring.size()) {
      // Unroll the ring into a buffer twice the size.
      std::vector<PointerCommand> larger(channel.ring.size() * 2);
      for (std::size_t k = 0; k < channel.count; ++k) {
        larger[k] = channel.ring[(channel.head + k) % channel.ring.size()];
      }
      channel.ring = std::move(larger);
      channel.head = 0;
    }
    channel.ring[(channel.head + channel.count) % channel.ring.size()] = command;
    ++channel.count;
    wake = take_wake_up(channel);
  }
  if (wake) futex_wake(channel.wake_word);
  return true;
}

CommandReceiver::CommandReceiver(std::shared_ptr<CommandChannel> channel) : channel_(std::move(channel)) {}

CommandReceiver::~CommandReceiver() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  channel_->consumer_gone = true;
  channel_->count = 0;
}

namespace {

std::optional<PointerCommand> take_front(CommandChannel& channel) {
  const PointerCommand command = channel.ring[channel.head];
  channel.head = (channel.head + 1) % channel.ring.size();
  --channel.count;
  return command;
}

}  // namespace

std::optional<PointerCommand> CommandReceiver::receive_until(
    const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  CommandChannel& channel = *channel_;
  std::unique_lock lock(channel.mutex);
  while (channel.count == 0) {
    if (channel.producers == 0 || channel.stopping) return std::nullopt;
    // A wait that is already over must not reach the kernel, which would
    // sleep for its timer slack even so.
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return std::nullopt;
    const std::uint32_t seen = prepare_to_sleep(channel);
    lock.unlock();
    futex_wait(channel.wake_word, seen, deadline);
    lock.lock();
    channel.consumer_waiting = false;
  }
  return take_front(channel);
}

std::optional<PointerCommand> CommandReceiver::receive() {
  return receive_until(std::nullopt);
}

std::optional<PointerCommand> CommandReceiver::receive_for(std::chrono::nanoseconds timeout) {
  return receive_until(std::chrono::steady_clock::now() + timeout);
}

std::optional<PointerCommand> CommandReceiver::try_receive() {
  CommandChannel& channel = *channel_;
  std::lock_guard lock(channel.mutex);
  if (channel.count == 0) return std::nullopt;
  return take_front(channel);
}

bool CommandReceiver::stop_requested() const {
  std::lock_guard lock(channel_->mutex);
  return channel_->stopping;
}

void request_stop(const std::weak_ptr<CommandChannel>& weak_channel) {
  const std::shared_ptr<CommandChannel> channel = weak_channel.lock();
  if (!channel) return;
  bool wake = false;
  {
    std::lock_guard lock(channel->mutex);
    channel->stopping = true;
    wake = take_wake_up(*channel);
  }
  if (wake) futex_wake(channel->wake_word);
}

// ---------------------------------------------------------------------------
// DelayScheduler

CancelHandle& CancelHandle::operator=(CancelHandle&& other) noexcept {
  if (this != &other) {
    cancel();
    flag_ = std::move(other.flag_);
  }
  return *this;
}

DelayScheduler::DelayScheduler() : thread_([this] { run(); }) {}

DelayScheduler::~DelayScheduler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  thread_.join();
}

namespace {

// For a heap whose front is the earliest deadline.
template <typename Entry>
bool later(const Entry& a, const Entry& b) {
  return a.deadline > b.deadline;
}

}  // namespace

CancelHandle DelayScheduler::schedule(std::chrono::nanoseconds delay, std::function<void()> callback) {
  auto scheduled = std::make_shared<std::atomic<bool>>(true);
  const auto deadline = std::chrono::steady_clock::now() + delay;
  bool earliest = false;
  {
    std::lock_guard lock(mutex_);
    entries_.push_back({deadline, scheduled, std::move(callback)});
    std::push_heap(entries_.begin(), entries_.end(), later<Entry>);
    earliest = entries_.front().scheduled == scheduled;
  }
  // A later deadline than the one already waited for needs no wake-up.
  if (earliest) changed_.notify_one();
  return CancelHandle(std::move(scheduled));
}

void DelayScheduler::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (entries_.empty()) {
      changed_.wait(lock);
      continue;
    }
    // A copy: the wait lets schedule() in, which moves the entries.
    const auto deadline = entries_.front().deadline;
    if (std::chrono::steady_clock::now() < deadline) {
      changed_.wait_until(lock, deadline);
      continue;
    }
    std::pop_heap(entries_.begin(), entries_.end(), later<Entry>);
    Entry due = std::move(entries_.back());
    entries_.pop_back();
    lock.unlock();
    if (due.scheduled->load(std::memory_order_relaxed)) {
      try {
        due.callback();
      } catch (const std::exception& failure) {
        print_failure(failure.what());
        return;
      }
    }
    due = {};  // drops what the callback owned before the lock is taken again
    lock.lock();
  }
}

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

// Xlib can not go on after its connection breaks (the server ended, say) and
// would end the process from inside whatever call noticed it. Ending here
// instead gives the message the program's own form and its fatal status.
int on_lost_connection(Display* display) {
  print_failure(std::string("lost the connection to the X display \"") + DisplayString(display) + "\"");
  std::_Exit(FATAL_EXIT_STATUS);
}

void run_worker(CommandReceiver receiver) {
  XSetIOErrorHandler(on_lost_connection);
  const XDoInstance instance{xdo_new(nullptr)};
  if (instance.xdo == nullptr) {
    print_failure("can not initialize libxdo: " + display_name_for_message());
    return;
  }
  // What this program has left pressed on the display, so that a stop on a
  // signal releases exactly that.
  bool left_pressed = false;
  // The channel fails to give a command only when every producer is gone
  // (the program is ending normally, so the worker ends without a word) or
  // when a stop was requested.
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
  if (left_pressed && receiver.stop_requested()) {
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

XDoHandler::~XDoHandler() {
  release_guard.reset();
  timer.reset();  // a delayed release that has not run is dropped with it
  sender.close();
  if (!worker) return;
  // Commands queued before the end still reach the display (the release of
  // an "other input" line, for one); a worker stuck on a dead server does not
  // hold the exit up for long.
  worker->wait_for_end(WORKER_DRAIN_LIMIT);
}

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
  release_guard = timer->schedule(delay, std::move(release));
  button_down = false;
}

XDoHandler make_handler(CommandSender sender) {
  return XDoHandler(std::move(sender), nullptr);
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
