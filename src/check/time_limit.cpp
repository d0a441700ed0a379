/*
 * Forks a child that runs the question and writes its text into a pipe, while the parent gathers
 * the text and then reaps the child. The end of the pipe says that the text has ended, and the
 * exit status says whether it is whole. One deadline covers both reading and reaping.
 */
#include "time_limit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace swipedrag {

namespace {

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  // Less than a millisecond left counts as none: 0.4 ms becomes 0. A time already past gives 0
  // too, as poll would take a negative number for no limit at all.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The child's status once it has ended; none when it is still running at
// `deadline` (it is not killed here).
bool reaped_by(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status) {
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return false;
    if (milliseconds_until(deadline) == 0) return false;
    // The pipe is closed already, so the child is about to end: a short
    // nap rather than a wait without a limit.
    ::poll(nullptr, 0, 5);
  }
}

}  // namespace

TimedAnswer answer_within(std::chrono::milliseconds limit, const std::function<std::string()>& ask) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int pipe_fds[2];
  // Close-on-exec keeps the write end out of any program that `ask` starts, which could otherwise
  // hold the pipe open and put off its end.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return {};
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::string text = ask();
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t wrote = ::write(pipe_fds[1], text.data() + written, text.size() - written);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) ::_exit(1);
      written += static_cast<std::size_t>(wrote);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);

  TimedAnswer answer;
  bool ended = false;
  while (!ended) {
    pollfd fd{pipe_fds[0], POLLIN, 0};
    // Worked out anew each round, so neither a signal nor text that trickles in stretches the
    // limit.
    const int ready = ::poll(&fd, 1, milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) {
      answer.text.append(buffer, static_cast<std::size_t>(got));
    } else {
      ended = true;
    }
  }
  ::close(pipe_fds[0]);
  int status = 0;
  if (!ended || !reaped_by(pid, deadline, status)) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Text that came before the deadline stays in the answer, so here it may be partial.
    answer.outcome = TimedAnswer::Outcome::TimedOut;
    return answer;
  }
  answer.outcome =
      WIFEXITED(status) && WEXITSTATUS(status) == 0 ? TimedAnswer::Outcome::Answered : TimedAnswer::Outcome::Failed;
  return answer;
}

}  // namespace swipedrag
