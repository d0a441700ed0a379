#include "command_channel.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace swipedrag {

struct CommandChannel {
  std::mutex mutex;
  // Its storage is a ring that only grows, so that sending allocates nothing
  // once it has held the largest backlog seen.
  std::vector<PointerCommand> ring = std::vector<PointerCommand>(64);
  std::size_t head = 0;
  std::size_t count = 0;
  std::size_t producers = 0;
  bool consumer_gone = false;
  bool stopping = false;
  bool release_at_end = false;
  // Only a consumer that is asleep is woken, so a command that finds it busy
  // costs no system call.
  std::condition_variable changed;
  bool consumer_waiting = false;

  // Under the lock: whether the caller must wake the consumer. Whoever finds
  // it asleep wakes it and clears the mark, so a burst of sends wakes it once.
  bool take_wake_up() { return std::exchange(consumer_waiting, false); }
};

namespace {

// Outside the lock, so that the consumer does not wake into a held mutex.
void wake_if(CommandChannel& channel, bool wake) {
  if (wake) channel.changed.notify_one();
}

}  // namespace

CommandChannelEnds open_command_channel() {
  auto channel = std::make_shared<CommandChannel>();
  return {CommandSender(channel), CommandReceiver(channel)};
}

CommandSender::CommandSender(std::shared_ptr<CommandChannel> channel) : channel_(std::move(channel)) {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  ++channel_->producers;
}

CommandSender::CommandSender(const CommandSender& other) : CommandSender(other.channel_) {}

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
    wake = --channel_->producers == 0 && channel_->take_wake_up();
  }
  wake_if(*channel_, wake);
  channel_.reset();
}

void CommandSender::close_and_release() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->release_at_end = true;
  }
  close();
}

bool CommandSender::send(PointerCommand command) {
  if (!channel_) return false;
  CommandChannel& channel = *channel_;
  bool wake = false;
  {
    std::lock_guard lock(channel.mutex);
    // Looked at first: once the program is stopping, the consumer may be gone
    // any moment, and that must not read as a failure.
    if (channel.stopping) return true;
    if (channel.consumer_gone) return false;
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
    wake = channel.take_wake_up();
  }
  wake_if(channel, wake);
  return true;
}

void CommandSender::stop_consumer() {
  if (!channel_) return;
  bool wake = false;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->stopping = true;
    wake = channel_->take_wake_up();
  }
  wake_if(*channel_, wake);
}

CommandReceiver::CommandReceiver(std::shared_ptr<CommandChannel> channel) : channel_(std::move(channel)) {}

CommandReceiver::~CommandReceiver() {
  if (!channel_) return;
  std::lock_guard lock(channel_->mutex);
  channel_->consumer_gone = true;
  channel_->count = 0;
}

std::optional<PointerCommand> CommandReceiver::receive() {
  CommandChannel& channel = *channel_;
  std::unique_lock lock(channel.mutex);
  // A stop does not wait for the backlog: what is still queued is stale
  // once the program is ending.
  if (channel.stopping) return std::nullopt;
  while (channel.count == 0) {
    if (channel.producers == 0) return std::nullopt;
    channel.consumer_waiting = true;
    channel.changed.wait(lock);
    channel.consumer_waiting = false;
    if (channel.stopping) return std::nullopt;
  }
  const PointerCommand command = channel.ring[channel.head];
  channel.head = (channel.head + 1) % channel.ring.size();
  --channel.count;
  return command;
}

bool CommandReceiver::stop_requested() const {
  std::lock_guard lock(channel_->mutex);
  return channel_->stopping;
}

bool CommandReceiver::release_requested() const {
  std::lock_guard lock(channel_->mutex);
  return channel_->stopping || channel_->release_at_end;
}

}  // namespace swipedrag
