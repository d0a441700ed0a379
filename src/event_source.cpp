#include "event_source.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fatal.h"

namespace swipedrag {

namespace {

std::string describe_system_error(int error) {
  const char* name = strerrorname_np(error);
  return std::string(std::strerror(error)) + " (" + (name != nullptr ? name : "unknown") + ", os error " +
         std::to_string(error) + ")";
}

[[noreturn]] void fail_to_start(int error) {
  throw FatalError("can not exec libinput: " + describe_system_error(error));
}

// In the child: tells the parent why it could not become the tool, and ends.
[[noreturn]] void report_failure_and_exit(int report) {
  const int error = errno;
  (void)!::write(report, &error, sizeof error);
  ::_exit(127);
}

// In the child, between fork and exec: only calls that are safe there. An
// exec that fails writes its errno to `report` and ends the child.
[[noreturn]] void become_event_source(int write_end, int report, pid_t parent, char* const argv[]) {
  // The tool holds every input device open, keyboards included; it must
  // not outlive this program however that ends, SIGKILL included. The
  // request survives the exec of stdbuf and of the tool.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have ended before the request was made.
  if (::getppid() != parent) ::_exit(127);
  // This program ignores SIGPIPE and blocks its stop signals; the tool must
  // inherit neither, so that it ends normally when this program is gone.
  // SIGTERM is how the session gate ends it, so the tool takes it as usual
  // even where it was ignored when this program started; SIGINT and SIGHUP
  // stay as they were, as `nohup` means them.
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::dup2(write_end, STDOUT_FILENO) < 0) report_failure_and_exit(report);
  ::execvp(argv[0], argv);
  report_failure_and_exit(report);
}

// The tool's command line. libinput debug-events reads seat0 unless told
// otherwise.
std::vector<std::string> tool_command(const std::string& seat) {
  std::vector<std::string> command{"stdbuf", "-o0", "libinput", "debug-events"};
  if (!seat.empty() && seat != "seat0") {
    command.emplace_back("--udev");
    command.push_back(seat);
  }
  return command;
}

}  // namespace

EventSource start_event_source(const std::string& seat) {
  // Made before the fork: the child must not allocate.
  std::vector<std::string> command = tool_command(seat);
  std::vector<char*> argv;
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);

  int ends[2];
  // Close-on-exec keeps the read end out of the child and the write end in
  // it only as its standard output.
  if (::pipe2(ends, O_CLOEXEC) != 0) fail_to_start(errno);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // Tells the parent why the exec failed; closed by a successful exec.
  int report_ends[2];
  if (::pipe2(report_ends, O_CLOEXEC) != 0) fail_to_start(errno);
  UniqueFd report_read(report_ends[0]);
  UniqueFd report_write(report_ends[1]);

  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) fail_to_start(errno);
  if (child == 0) become_event_source(write_end.get(), report_write.get(), parent, argv.data());

  // Only the read end stays here; with standard input and error inherited
  // there is no other handle to close.
  write_end.reset();
  report_write.reset();
  int error = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  // A failed child stays a zombie only until this program ends, which is
  // now.
  if (got == sizeof error) fail_to_start(error);
  if (!read_end.valid()) throw FatalError("libinput has no stdout");
  return {std::move(read_end), child};
}

void reap_event_source(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace swipedrag
