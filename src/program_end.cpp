#include "program_end.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "fatal.h"

namespace swipedrag {

namespace {

std::atomic<bool> watched{false};

// The private signal that carries the end of the stream and fatal stops,
// with the exit status as its value. Above every stop signal, so that a stop
// signal already pending is taken first.
int end_signal() {
  return SIGRTMIN;
}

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

void watch(sigset_t set, CommandSender own_sender, std::shared_ptr<WorkerExit> worker) {
  for (;;) {
    siginfo_t info{};
    const int signal_number = sigwaitinfo(&set, &info);
    if (signal_number < 0) continue;
    if (signal_number == end_signal()) {
      // Only this process's own: someone else's would end it with a status
      // of their choosing.
      if (info.si_code != SI_QUEUE || info.si_pid != ::getpid()) continue;
      const int status = info.si_value.sival_int;
      // A main thread that hands over the end has let go of its producers;
      // with this last one gone the worker carries out what is queued, and
      // stops. After a failure it then also releases what it pressed, where
      // its X connection still works, so that the button is not left
      // pressed for the rest of the session.
      if (status == FATAL_EXIT_STATUS) {
        own_sender.close_and_release();
      } else {
        own_sender.close();
      }
      // A worker that handed over the end itself does not come back.
      if (worker) worker->wait_for_end(END_WAIT_LIMIT);
      std::_Exit(status);
    }
    // From here on sends are dropped, so that nothing the main thread still
    // does can turn the stop into a failure.
    own_sender.stop_consumer();
    if (worker) worker->wait_for_end(END_WAIT_LIMIT);
    end_by(signal_number);
  }
}

}  // namespace

EndSignals block_end_signals() {
  EndSignals signals{};
  sigemptyset(&signals.set);
  for (const int stop_signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction at_start {};
    if (::sigaction(stop_signal, nullptr, &at_start) == 0 && at_start.sa_handler == SIG_IGN) continue;
    sigaddset(&signals.set, stop_signal);
  }
  sigaddset(&signals.set, end_signal());
  const int error = pthread_sigmask(SIG_BLOCK, &signals.set, nullptr);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_sigmask");
  return signals;
}

void watch_for_end(const EndSignals& signals, const XDoHandler& handler) {
  std::thread(watch, signals.set, handler.sender.duplicate(), handler.worker).detach();
  watched = true;
}

bool end_is_watched() {
  return watched;
}

void end_program(int status) {
  sigval value{};
  value.sival_int = status;
  ::sigqueue(::getpid(), end_signal(), value);
  // The end thread ends the process; this thread only waits for that.
  for (;;) ::pause();
}

}  // namespace swipedrag
