#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "command_channel.h"
#include "delay_scheduler.h"
#include "pointer_command.h"

namespace swipedrag {

// Set by the worker once it has given up its X connection, so that the end
// of the program can let it finish first.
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

// The pointer action handler. Its operations only queue commands on `sender`;
// the worker thread performs them. Only the main thread uses it, so it needs
// no lock.
struct XDoHandler {
  CommandSender sender;
  std::unique_ptr<DelayScheduler> timer;
  std::optional<CancelHandle> release_guard;
  // When the pending release is due, so that the main thread knows how long
  // other input can still end the drag.
  std::chrono::steady_clock::time_point release_due{};
  bool button_down = false;
  // The worker that reads the other end of `sender`, if the handler has one
  // of its own.
  std::shared_ptr<WorkerExit> worker;

  // Whoever holds the channel's receiver performs the commands.
  explicit XDoHandler(CommandSender main_sender, std::shared_ptr<WorkerExit> worker_exit = nullptr);

  void mouse_down(std::int32_t button);
  void mouse_up(std::int32_t button);
  void move_mouse_relative(std::int32_t x, std::int32_t y);
  void mouse_up_delay(std::int32_t button, std::chrono::nanoseconds delay);

 private:
  void take_back_pending_release();
  void send(PointerCommand command);
};

// Starts the scheduler and the worker thread that owns the X connection.
// Releasing the handler cancels a pending release, stops the scheduler and
// closes its producer; the worker then carries out what is queued and ends.
// When the channel is asked to stop instead, the worker leaves what is still
// queued and releases the left button if it has left it pressed; after a
// close_and_release() it releases the button after what is queued.
XDoHandler start_handler();

}  // namespace swipedrag
