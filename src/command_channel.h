#pragma once

#include <memory>
#include <optional>

#include "pointer_command.h"

namespace swipedrag {

// An unbounded first-in first-out queue of pointer commands with any number
// of producers and one consumer. Sending never blocks; receiving blocks until
// a command is there.
struct CommandChannel;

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
  // False when the consumer is gone. After stop_consumer() a command is
  // dropped and the send still succeeds: the program is ending, and that is
  // not a failure of whoever sent it.
  [[nodiscard]] bool send(PointerCommand command);
  // Asks the consumer to stop now, leaving what is still queued.
  void stop_consumer();
  void close();
  // Closes this producer and asks the consumer to release what it has left
  // pressed once it has carried out what is queued.
  void close_and_release();

 private:
  std::shared_ptr<CommandChannel> channel_;
};

class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<CommandChannel> channel);
  CommandReceiver(CommandReceiver&& other) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) = delete;
  ~CommandReceiver();

  // The next command, waiting as long as it takes. Nothing once the queue is
  // empty and every producer is gone, or as soon as a stop was asked for.
  std::optional<PointerCommand> receive();
  // Whether receiving ended because a stop was asked for.
  bool stop_requested() const;
  // Whether the consumer is to release what it has left pressed once
  // receiving has ended: after a stop, or a close_and_release().
  bool release_requested() const;

 private:
  std::shared_ptr<CommandChannel> channel_;
};

struct CommandChannelEnds {
  CommandSender sender;
  CommandReceiver receiver;
};

CommandChannelEnds open_command_channel();

}  // namespace swipedrag
