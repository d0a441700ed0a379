// `swipedrag-session --check` in a session as the tests lay it out: a real
// X server with or without a swipedrag on it, the stand-in logind, the
// stand-in libinput's device listing, and the user's autostart entries. Each
// step's line is what a user pastes into a bug report: what was found and,
// where it fails, what to do.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_output.h"
#include "e2e_fixture.h"
#include "logind_bus.h"

namespace swipedrag::e2e {
namespace {

namespace fs = std::filesystem;

const std::string TOUCHPAD_NAME = "SynPS/2 Synaptics TouchPad";

// What the user's session holds when the check runs; each failing case
// changes one thing of the working set-up.
struct Layout {
  std::string session_type = "x11";
  bool with_display = true;
  // DISPLAY names this instead of the tests' server.
  std::string display_name = "";
  bool swipedrag_runs = true;
  enum class Autostart { SystemEntry, Disabled, OwnCopyHidden } autostart = Autostart::SystemEntry;
  enum class Touchpad { Readable, NotListed, NotOpened } touchpad = Touchpad::Readable;
  bool session_active = true;
  bool session_remote = false;
  // logind lists the user's session, but nothing ties it to this display
  // (no Display, and it is not logind's Display for the user).
  bool session_on_display = true;
  bool with_libinput = true;
};

struct Checked {
  int status = -1;
  std::vector<std::string> lines;
  // The running swipedrag's pid, 0 if none ran.
  pid_t swipedrag = 0;

  std::vector<std::string> failed() const {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
      if (line.starts_with("FAIL")) found.push_back(line);
    }
    return found;
  }
  std::string all() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
};

// Writes `text` to `name` in `dir`, making the folders on the way.
void write(const TempDir& dir, const std::string& name, const std::string& text) {
  fs::create_directories((dir.path / name).parent_path());
  std::ofstream(dir.path / name) << text;
}

// The device listing of a laptop as the real tool prints it, with the
// touchpad's node in the test's folder; for a user who may not open the
// touchpad, libinput names its node on standard error instead.
void lay_out_devices(const TempDir& dir, Layout::Touchpad touchpad) {
  std::ifstream in(std::string(TEST_DATA_DIR) + "/libinput-list-devices/laptop.txt");
  std::stringstream listing;
  listing << in.rdbuf();
  std::string text = listing.str();
  const std::string node = (dir.path / "event6").string();
  const std::string touchpad_node = "/dev/input/event6";
  text.replace(text.find(touchpad_node), touchpad_node.size(), node);
  write(dir, "event6", "");
  // The entry that logind writes for the active session's user.
  ASSERT_EQ(run_command({"setfacl", "-m", "u:" + std::to_string(::getuid()) + ":rw", node})->status, 0);
  const std::size_t device = text.find("Device:           " + TOUCHPAD_NAME);
  const std::size_t next = text.find("Device:", device + 1);
  switch (touchpad) {
    case Layout::Touchpad::Readable:
      break;
    case Layout::Touchpad::NotListed:
      text.erase(device, next - device);
      break;
    case Layout::Touchpad::NotOpened:
      text.erase(device, next - device);
      write(dir, "list-devices.err",
            "Failed to open /dev/input/event6 (Permission denied)\n"
            "Failed to open /dev/input/event3 (Permission denied)\n");
      break;
  }
  write(dir, "list-devices", text);
}

std::vector<std::string> environment_of(const TempDir& dir, const Layout& layout, const std::string& display,
                                        const std::string& bus) {
  std::vector<std::string> env{"HOME=" + (dir.path / "home").string(), "XDG_CONFIG_DIRS=" + (dir.path / "xdg").string(),
                               "SWIPEDRAG_TEST_DIR=" + dir.path.string(), bus};
  const char* inherited_path = std::getenv("PATH");
  if (layout.with_libinput) {
    fs::create_symlink(STUB_LIBINPUT, dir.path / "libinput");
    env.push_back("PATH=" + dir.path.string() + ":" + (inherited_path ? inherited_path : "/usr/bin:/bin"));
  } else {
    // What the launcher runs besides the check, and stdbuf: no libinput.
    const fs::path tools = dir.path / "tools";
    fs::create_directories(tools);
    for (const char* tool : {"grep", "dirname", "stdbuf"}) fs::create_symlink(*find_on_path(tool), tools / tool);
    env.push_back("PATH=" + tools.string());
  }
  if (layout.with_display) env.push_back("DISPLAY=" + display);
  if (!layout.session_type.empty()) env.push_back("XDG_SESSION_TYPE=" + layout.session_type);
  return env;
}

std::optional<CommandOutput> launcher(const std::vector<std::string>& env, const std::string& option) {
  std::vector<std::string> args{"env", "-i"};
  args.insert(args.end(), env.begin(), env.end());
  // The package check runs these tests against the installed launcher.
  const char* under_test = std::getenv("SWIPEDRAG_LAUNCHER_UNDER_TEST");
  args.push_back(under_test != nullptr ? under_test : LAUNCHER);
  args.push_back(option);
  return run_command(args);
}

using Check = EndToEnd;

// A display whose X server was killed, as one left over from an ended
// session names it: its socket file is still there, and nothing answers.
// This process holds the server's abstract socket name, bound but not
// listening, so that an X server that another test starts meanwhile can not
// take the number, and a connection there is refused too.
class GoneDisplay {
 public:
  GoneDisplay() {
    // Another test's server may take the number between the kill and the
    // bind; then it is another server's turn.
    for (int attempt = 0; attempt < 20 && held_ < 0; ++attempt) {
      Xvfb server;
      name = server.name();
      server.kill();
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(server.number());
      std::memcpy(address.sun_path + 1, path.data(), path.size());
      const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
        held_ = fd;
      } else {
        ::close(fd);
      }
    }
    if (held_ < 0) throw std::runtime_error("no X display number stayed free");
  }
  GoneDisplay(const GoneDisplay&) = delete;
  GoneDisplay& operator=(const GoneDisplay&) = delete;
  ~GoneDisplay() { ::close(held_); }
  std::string name;

 private:
  int held_ = -1;
};

Checked check(const std::string& server, const Layout& layout) {
  TempDir dir;
  const std::string display = layout.display_name.empty() ? server : layout.display_name;
  StandInLogind logind(layout.session_on_display ? "c1" : "", {{.id = "c1",
                                                                .active = layout.session_active,
                                                                .seat = layout.session_remote ? "" : "seat0",
                                                                .remote = layout.session_remote,
                                                                .display = layout.session_on_display ? display : ""}});
  lay_out_devices(dir, layout.touchpad);
  write(dir, "xdg/autostart/swipedrag.desktop", "[Desktop Entry]\nType=Application\nExec=swipedrag-session\n");
  const std::vector<std::string> env = environment_of(dir, layout, display, logind.bus_environment());
  if (layout.autostart == Layout::Autostart::Disabled) {
    EXPECT_EQ(launcher(env, "--disable")->status, 0);
  }
  if (layout.autostart == Layout::Autostart::OwnCopyHidden) {
    write(dir, "home/.config/autostart/swipedrag.desktop",
          "[Desktop Entry]\nType=Application\nExec=swipedrag-session 1.5\nHidden=true\n");
  }

  Checked checked;
  const auto run_it = [&] {
    const std::optional<CommandOutput> output = launcher(env, "--check");
    if (!output) return;
    checked.status = output->status;
    std::istringstream lines(output->out);
    for (std::string line; std::getline(lines, line);) checked.lines.push_back(line);
  };
  if (!layout.swipedrag_runs) {
    run_it();
    return checked;
  }
  Scenario idle;
  idle.pause_ms(60000);
  run_swipedrag(server, idle.content(), {.while_running = [&](const Running& running) {
                  // It claims the server before it starts its tool.
                  if (wait_until([&] { return running.tool_pids().size() == 1; }, 10000 * MS)) {
                    checked.swipedrag = running.pid;
                    run_it();
                  }
                  ::kill(running.pid, SIGTERM);
                }});
  EXPECT_NE(checked.swipedrag, 0) << "swipedrag did not start its tool";
  return checked;
}

TEST_F(Check, EveryStepIsRightOnAWorkingSetUp) {
  const Checked checked = check(server_->name(), {});
  EXPECT_EQ(checked.status, 0) << checked.all();
  ASSERT_EQ(checked.lines.size(), 10u) << checked.all();
  const std::string pid = std::to_string(checked.swipedrag);
  EXPECT_EQ(checked.lines[0], "swipedrag-session --check");
  EXPECT_EQ(checked.lines[1], "ok    session: X11 (XDG_SESSION_TYPE=x11)");
  EXPECT_EQ(checked.lines[2], "ok    display: the X server of DISPLAY \"" + server_->name() + "\" answers");
  EXPECT_TRUE(checked.lines[3].starts_with("ok    swipedrag: runs on this X server (pid " + pid + "), started by "))
      << checked.lines[3];
  EXPECT_TRUE(checked.lines[4].starts_with("ok    touchpad: \"" + TOUCHPAD_NAME + "\" at /"));
  EXPECT_TRUE(checked.lines[4].ends_with("/event6, readable through the seat's access entry (ACL) for this user"))
      << checked.lines[4];
  EXPECT_EQ(checked.lines[5], "ok    login session: \"c1\" on seat0, active, local");
  EXPECT_TRUE(checked.lines[6].starts_with("ok    libinput tool: libinput 1.22.1 (/")) << checked.lines[6];
  EXPECT_TRUE(checked.lines[7].starts_with("ok    other input: the X server tells swipedrag of keys"))
      << checked.lines[7];
  EXPECT_TRUE(checked.lines[8].starts_with("ok    autostart: on for this user (/")) << checked.lines[8];
  EXPECT_EQ(checked.lines[9], "all is right: a three-finger swipe should drag");
}

// Each case changes one thing of the working set-up: that step, and only
// that one, fails, with what was found and what to do.
TEST_F(Check, EachFailingStepSaysWhatIsWrongAndWhatToDo) {
  const GoneDisplay gone;
  const std::string& gone_display = gone.name;
  const struct {
    const char* what;
    Layout layout;
    std::string line;
    const char* advice;
  } cases[] = {
      {"Wayland",
       {.session_type = "wayland"},
       "FAIL  session: Wayland (XDG_SESSION_TYPE=wayland)",
       "to do: choose an X11 (\"on Xorg\") session at the login screen"},
      {"no DISPLAY",
       {.with_display = false, .swipedrag_runs = false},
       "FAIL  display: DISPLAY is not set",
       "to do: run this in a terminal of the desktop session"},
      {"a server that does not answer",
       {.display_name = gone_display, .swipedrag_runs = false},
       "FAIL  display: the X server of DISPLAY \"" + gone_display + "\" does not answer",
       "to do: run this in a terminal of the desktop session"},
      {"not running",
       {.swipedrag_runs = false},
       "FAIL  swipedrag: not running on this X server",
       "to do: log out and in, or start it now: swipedrag-session &"},
      {"turned off by --disable",
       {.autostart = Layout::Autostart::Disabled},
       "FAIL  autostart: turned off for this user by swipedrag-session --disable",
       "to do: swipedrag-session --enable"},
      {"turned off by the user's own copy",
       {.autostart = Layout::Autostart::OwnCopyHidden},
       "FAIL  autostart: turned off for this user by Hidden=true in your own copy",
       "to do: remove that line"},
      {"no touchpad",
       {.touchpad = Layout::Touchpad::NotListed},
       "FAIL  touchpad: libinput lists no touchpad",
       "to do: see whether \"sudo libinput list-devices\" lists one"},
      {"a touchpad the user can not open",
       {.touchpad = Layout::Touchpad::NotOpened},
       "FAIL  touchpad: none that this user can open: libinput could not open /dev/input/event6, /dev/input/event3",
       "to do: log out and in"},
      {"an inactive session",
       {.session_active = false},
       "FAIL  login session: \"c1\" on seat0, not the active one",
       "to do: switch to this session"},
      {"a remote session",
       {.session_remote = true},
       "FAIL  login session: \"c1\" is a remote one or has no seat",
       "swipedrag declines it"},
      {"no session on this display",
       {.session_on_display = false},
       "FAIL  login session: logind ties no session of this user to this X display",
       "to do: start it from the desktop session itself"},
      {"the tool missing",
       {.with_libinput = false},
       "FAIL  libinput tool: there is no libinput on PATH",
       "to do: install the libinput tool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Checked checked = check(server_->name(), c.layout);
    EXPECT_EQ(checked.status, 1) << checked.all();
    const std::vector<std::string> failed = checked.failed();
    ASSERT_EQ(failed.size(), 1u) << checked.all();
    EXPECT_TRUE(failed[0].starts_with(c.line)) << failed[0];
    EXPECT_NE(failed[0].find(c.advice), std::string::npos) << failed[0];
    EXPECT_EQ(checked.lines.back(), "not all is right: see the FAIL lines");
  }
}

// The one line swipedrag prints when it declines to start names the check,
// which tells the rest.
TEST_F(Check, EachReasonNotToStartNamesTheCheck) {
  const std::string hint = " (swipedrag-session --check shows the whole path)\n";
  StandInLogind remote("c2", {{.id = "c2", .seat = "", .remote = true, .display = server_->name()}});
  StandInLogind elsewhere("", {{.id = "c3", .display = ":99"}});
  Scenario idle;
  idle.pause_ms(60000);
  RunResult second;
  run_swipedrag(server_->name(), idle.content(), {.while_running = [&](const Running& running) {
                  if (wait_until([&] { return running.tool_pids().size() == 1; }, 10000 * MS)) {
                    second = run_swipedrag(server_->name(), short_drag());
                  }
                  ::kill(running.pid, SIGTERM);
                }});
  const struct {
    const char* what;
    RunResult result;
    std::string reason;
  } cases[] = {
      {"Wayland", run_swipedrag(server_->name(), short_drag(), {.environment = {"XDG_SESSION_TYPE=wayland"}}),
       "works with X11 only; not starting"},
      {"a remote session", run_swipedrag(server_->name(), short_drag(), {.environment = {remote.bus_environment()}}),
       "has no touchpad to read; not starting"},
      {"no session on this display",
       run_swipedrag(server_->name(), short_drag(), {.environment = {elsewhere.bus_environment()}}),
       "is this session's; not starting"},
      {"one running already", second, "not starting another"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result.exit_status, 0);
    EXPECT_TRUE(c.result.error_output.ends_with(c.reason + hint)) << c.result.error_output;
  }
}

}  // namespace
}  // namespace swipedrag::e2e
