#include "command_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "command_log.h"

namespace swipedrag {
namespace {

using namespace std::chrono_literals;

TEST(CommandChannel, KeepsTheOrderOfAllProducers) {
  auto [sender, receiver] = open_command_channel();
  CommandSender copy = sender.duplicate();
  ASSERT_TRUE(sender.send(Move(1, 0)));
  ASSERT_TRUE(copy.send(Move(2, 0)));
  ASSERT_TRUE(sender.send(Move(3, 0)));
  sender.close();
  EXPECT_EQ(receiver.receive(), Move(1, 0));
  ASSERT_TRUE(copy.send(Move(4, 0)));  // a duplicate outlives the original
  { CommandSender last = std::move(copy); }
  EXPECT_EQ(receiver.receive(), Move(2, 0));
  EXPECT_EQ(receiver.receive(), Move(3, 0));
  EXPECT_EQ(receiver.receive(), Move(4, 0));
  // Empty with every producer gone: receiving fails at once instead of waiting.
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(CommandChannel, GrowsWithoutLosingOrder) {
  auto [sender, receiver] = open_command_channel();
  // Move the ring's head first, so that growing has to unroll a wrapped ring.
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(sender.send(Move(i, 0)));
  for (int i = 0; i < 40; ++i) ASSERT_EQ(receiver.receive(), Move(i, 0));
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(sender.send(Move(i, -i)));
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(receiver.receive(), Move(i, -i));
}

TEST(CommandChannel, SendingFailsOnceTheConsumerIsGone) {
  auto ends = open_command_channel();
  CommandSender copy = ends.sender.duplicate();
  { CommandReceiver gone = std::move(ends.receiver); }
  EXPECT_FALSE(ends.sender.send(Up()));
  EXPECT_FALSE(copy.send(Up()));
}

TEST(CommandChannel, AWaitingReceiverWakesForASendAndForTheLastProducerLeaving) {
  auto [sender, receiver] = open_command_channel();
  std::thread producer([sender = std::move(sender)]() mutable {
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(sender.send(Down()));
    std::this_thread::sleep_for(50ms);
  });
  EXPECT_EQ(receiver.receive(), Down());
  EXPECT_EQ(receiver.receive(), std::nullopt);
  producer.join();
}

TEST(CommandChannel, AStopEndsReceivingAtOnceAndDropsLaterSends) {
  auto ends = open_command_channel();
  CommandSender other = ends.sender.duplicate();
  ASSERT_TRUE(ends.sender.send(Down()));
  EXPECT_EQ(ends.receiver.receive(), Down());
  ASSERT_TRUE(other.send(Move(1, 2)));
  other.stop_consumer();
  // Producers remain and a command is queued, yet receiving ends: a stop
  // does not wait for the backlog.
  EXPECT_EQ(ends.receiver.receive(), std::nullopt);
  EXPECT_TRUE(ends.receiver.stop_requested());
  EXPECT_TRUE(ends.receiver.release_requested());
  // Sends succeed and are dropped, before and after the consumer is gone:
  // a stop is never a failure of whoever sends.
  EXPECT_TRUE(ends.sender.send(Up()));
  { CommandReceiver gone = std::move(ends.receiver); }
  EXPECT_TRUE(ends.sender.send(Up()));
}

TEST(CommandChannel, ACloseThatAsksForTheReleaseStillDeliversTheBacklog) {
  auto ends = open_command_channel();
  CommandSender last = ends.sender.duplicate();
  ends.sender.close();
  ASSERT_TRUE(last.send(Down()));
  ASSERT_TRUE(last.send(Move(3, 0)));
  EXPECT_FALSE(ends.receiver.release_requested());
  last.close_and_release();
  EXPECT_EQ(ends.receiver.receive(), Down());
  EXPECT_EQ(ends.receiver.receive(), Move(3, 0));
  EXPECT_EQ(ends.receiver.receive(), std::nullopt);
  EXPECT_TRUE(ends.receiver.release_requested());
  EXPECT_FALSE(ends.receiver.stop_requested());
}

TEST(CommandChannel, AStopWakesAWaitingConsumer) {
  auto [sender, receiver] = open_command_channel();
  std::thread stopper([sender = sender.duplicate()]() mutable {
    std::this_thread::sleep_for(50ms);
    sender.stop_consumer();
  });
  EXPECT_EQ(receiver.receive(), std::nullopt);
  EXPECT_TRUE(receiver.stop_requested());
  stopper.join();
}

}  // namespace
}  // namespace swipedrag
