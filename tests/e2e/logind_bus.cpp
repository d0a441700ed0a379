#include "logind_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace swipedrag::e2e {

namespace {

// Starts `args` with its standard input and output on pipes of their own;
// gives the process and the two ends this side keeps.
pid_t spawn_with_pipes(std::vector<std::string> args, int& input, int& output) {
  int in[2], out[2];
  // Close-on-exec keeps the parent's pipe ends out of the child, while the copies that dup2 makes
  // on 0 and 1 survive the exec. A child that held the write end of its own input would never see
  // it end.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must stay unchanged until the spawn is
  // done.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (error != 0) throw std::runtime_error("can not start " + args[0]);
  input = in[1];
  output = out[0];
  return pid;
}

// The first line `fd` gives within 10 s.
std::string first_line(int fd) {
  std::string line;
  pollfd ready{fd, POLLIN, 0};
  char c;
  while (::poll(&ready, 1, 10000) == 1 && ::read(fd, &c, 1) == 1 && c != '\n') line += c;
  // On a timeout or end of file this is whatever came so far, so a child that dies silently gives
  // an empty string.
  return line;
}

// Reaps the child as well, and resets `pid` so that a second call does nothing: the destructor may
// follow end_bus().
void end(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

StandInLogind::StandInLogind(const std::string& user_display, const std::vector<StandInSession>& sessions)
    : first_session_(sessions.empty() ? "" : sessions.front().id) {
  start(user_display, sessions, ::getuid());
}

// The sessions are another user's: none of them is of the user running the
// tests.
StandInLogind::StandInLogind(KnowsNoUser) {
  start("-", {}, ::getuid() + 1);
}

void StandInLogind::start(const std::string& user_display, const std::vector<StandInSession>& sessions, uid_t uid) {
  std::string pattern = (std::filesystem::temp_directory_path() / "swipedrag-bus-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = pattern;
  address_ = "unix:path=" + dir_ + "/system_bus_socket";
  std::ofstream(dir_ + "/bus.conf")
      << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>)"
      << address_ << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
)";
  int bus_input = -1, bus_output = -1;
  // With --nofork the daemon stays the process spawned here, so `bus_` is the pid to end later.
  bus_ = spawn_with_pipes({"dbus-daemon", "--nofork", "--config-file=" + dir_ + "/bus.conf", "--print-address=1"},
                          bus_input, bus_output);
  // It prints its address once it listens.
  const std::string printed = first_line(bus_output);
  ::close(bus_input);
  ::close(bus_output);
  if (printed.empty()) throw std::runtime_error("dbus-daemon did not start (is the dbus-daemon package installed?)");

  int logind_output = -1;
  std::vector<std::string> args{LOGIND_STAND_IN, address_, std::to_string(uid),
                                user_display.empty() ? "-" : user_display};
  for (const StandInSession& session : sessions) {
    // The first seven fields go by position, so their order must match parse_session. A session
    // with id "c1" and defaults elsewhere becomes "c1,seat0,0,,1,0,0,class=user".
    args.push_back(session.id + "," + session.seat + "," + (session.remote ? "1" : "0") + "," + session.display + "," +
                   (session.active ? "1" : "0") + "," + (session.closing ? "1" : "0") + "," +
                   std::to_string(session.process) + ",class=" + session.session_class +
                   (session.other_user ? ",uid=" + std::to_string(*session.other_user) : "") +
                   (session.callers_own ? ",caller=1" : ""));
  }
  logind_ = spawn_with_pipes(args, logind_input_, logind_output);
  const std::string ready = first_line(logind_output);
  ::close(logind_output);
  if (ready != "ready") throw std::runtime_error("the stand-in logind did not start");
}

StandInLogind::~StandInLogind() {
  if (logind_input_ >= 0) ::close(logind_input_);
  end(logind_);
  end(bus_);
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void StandInLogind::set_active(const std::string& session_id, bool active) {
  tell("active " + session_id + (active ? " 1" : " 0"));
}

void StandInLogind::fail_active(const std::string& session_id) {
  tell("fail-active " + session_id);
}

void StandInLogind::end_bus() {
  end(bus_);
}

void StandInLogind::tell(const std::string& command) {
  const std::string line = command + "\n";
  if (::write(logind_input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("can not reach the stand-in logind");
  }
}

}  // namespace swipedrag::e2e
