#include "stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace swipedrag {

namespace {

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// Set by the watcher as soon as a stop signal has arrived.
std::atomic<bool> stop_in_progress{false};

[[noreturn]] void end_by(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  // The signal is blocked in this thread; raising it and then unblocking it
  // delivers it here, with its default action: the process ends by it.
  ::raise(signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::_Exit(128 + signal_number);
}

void watch(std::weak_ptr<CommandChannel> channel, std::shared_ptr<WorkerExit> worker) {
  const sigset_t set = stop_signal_set();
  int signal_number = 0;
  while (sigwait(&set, &signal_number) != 0) {
  }
  stop_in_progress = true;
  request_stop(channel);
  if (worker) worker->wait_for_end(STOP_RELEASE_LIMIT);
  end_by(signal_number);
}

}  // namespace

void block_stop_signals() {
  const sigset_t set = stop_signal_set();
  const int error = pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_sigmask");
}

void watch_stop_signals(const XDoHandler& handler) {
  std::thread(watch, handler.sender.channel(), handler.worker).detach();
}

void wait_for_stop_in_progress() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  const bool signal_pending =
      sigismember(&pending, SIGTERM) || sigismember(&pending, SIGINT) || sigismember(&pending, SIGHUP);
  if (!stop_in_progress && !signal_pending) return;
  // The watcher ends the process; this only keeps main() from returning
  // first. Bounded, in case the watcher can not finish.
  std::this_thread::sleep_for(STOP_RELEASE_LIMIT * 5);
}

}  // namespace swipedrag
