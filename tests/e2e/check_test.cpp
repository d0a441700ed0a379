// `swipedrag-session --check` in a session as the tests lay it out: a real
// X server with or without a swipedrag on it, the stand-in logind, the
// stand-in libinput's device listing, and the user's autostart entries. Each
// step's line is what a user pastes into a bug report: what was found and,
// where it fails, what to do.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_output.h"
#include "e2e_fixture.h"
#include "logind_bus.h"

extern char** environ;

namespace swipedrag::e2e {
namespace {

namespace fs = std::filesystem;

const std::string TOUCHPAD_NAME = "SynPS/2 Synaptics TouchPad";

// What the user's session holds when the check runs; each case changes one
// or two things of the working set-up.
struct Layout {
  std::string session_type = "x11";
  bool with_display = true;
  // DISPLAY names this instead of the tests' server.
  std::string display_name = "";
  // How swipedrag runs on the server: not at all, started by the session (no
  // terminal), or typed in a terminal.
  enum class Swipedrag { NotRunning, BySession, InTerminal } swipedrag = Swipedrag::BySession;
  enum class Autostart {
    SystemEntry,
    NoEntry,
    Disabled,
    OwnCopy,
    OwnCopyHidden,
    OwnCopyHiddenWithSpaces,
    SystemEntryHidden,
    SystemEntryHiddenWithSpaces,
    // The user's own copy, on, over a system entry that is hidden.
    OwnCopyOverHiddenSystemEntry,
  } autostart = Autostart::SystemEntry;
  // XDG_CONFIG_DIRS: the one folder with the entry, or two (Ubuntu's
  // "/etc/xdg/xdg-ubuntu:/etc/xdg") with the entry in the second.
  enum class ConfigDirs { One, Several } config_dirs = ConfigDirs::One;
  enum class Touchpad { Readable, NotListed, NotOpened } touchpad = Touchpad::Readable;
  // logind with the user's session, no logind on the bus, or a logind that
  // knows no login of this user (it answers NoSuchUser).
  enum class Logind { WithSession, NotRunning, KnowsNoUser } logind = Logind::WithSession;
  bool session_active = true;
  bool session_remote = false;
  std::string session_seat = "seat0";
  // logind lists the user's session, but nothing ties it to this display
  // (no Display, and it is not logind's Display for the user).
  bool session_on_display = true;
  // startx: the session has no Display; the X server runs in it.
  bool session_of_x_server = false;
  enum class Tools { All, NoLibinput, NoStdbuf, LibinputInLastFolder } tools = Tools::All;
};

struct Checked {
  int status = -1;
  bool ended = false;
  std::vector<std::string> lines;
  // The running swipedrag's pid, 0 if none ran.
  pid_t swipedrag = 0;

  std::vector<std::string> failed_steps() const {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
      if (line.starts_with("FAIL  ")) found.push_back(line.substr(6, line.find(':') - 6));
    }
    return found;
  }
  // The line of step `name`, empty if there is none.
  std::string step(const std::string& name) const {
    for (const std::string& line : lines) {
      if (line.size() > 6 && line.substr(6).starts_with(name + ": ")) return line;
    }
    return "";
  }
  std::string all() const {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
  }
};

const std::vector<std::string> STEPS = {"session",       "display",  "swipedrag",   "login session",
                                        "libinput tool", "touchpad", "other input", "autostart"};

// What holds for every run: each step once between the header and the
// summary (in the order the working set-up's test shows); the status and the
// summary agree with the FAIL lines.
void expect_whole(const Checked& checked) {
  ASSERT_TRUE(checked.ended) << "the check did not end\n" << checked.all();
  ASSERT_EQ(checked.lines.size(), STEPS.size() + 2) << checked.all();
  EXPECT_EQ(checked.lines.front(), "swipedrag-session --check");
  for (std::size_t i = 1; i + 1 < checked.lines.size(); ++i) {
    const std::string& line = checked.lines[i];
    EXPECT_TRUE(line.starts_with("ok    ") || line.starts_with("FAIL  ") || line.starts_with("--    ")) << line;
  }
  for (const std::string& step : STEPS) EXPECT_NE(checked.step(step), "") << step << " missing:\n" << checked.all();
  const bool any_failed = !checked.failed_steps().empty();
  EXPECT_EQ(checked.status, any_failed ? 1 : 0) << checked.all();
  EXPECT_EQ(checked.lines.back(),
            any_failed ? "not all is right: see the FAIL lines" : "all is right: a three-finger swipe should drag");
}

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

const std::string DESKTOP_ENTRY = "[Desktop Entry]\nType=Application\nExec=swipedrag-session\n";

void lay_out_autostart(const TempDir& dir, Layout::Autostart autostart) {
  using A = Layout::Autostart;
  if (autostart == A::NoEntry) return;
  const bool system_hidden = autostart == A::SystemEntryHidden || autostart == A::OwnCopyOverHiddenSystemEntry;
  // A key of another group is not the entry's.
  write(dir, "xdg/autostart/swipedrag.desktop",
        autostart == A::SystemEntryHiddenWithSpaces ? DESKTOP_ENTRY + "Hidden = true \n"
        : system_hidden                             ? DESKTOP_ENTRY + "Hidden=true\n"
                                                    : DESKTOP_ENTRY + "[Desktop Action x]\nHidden=true\n");
  const std::string own = "home/.config/autostart/swipedrag.desktop";
  const std::string own_entry = "[Desktop Entry]\nType=Application\nExec=swipedrag-session 1.5\n";
  if (autostart == A::OwnCopy || autostart == A::OwnCopyOverHiddenSystemEntry) write(dir, own, own_entry);
  if (autostart == A::OwnCopyHidden) write(dir, own, own_entry + "Hidden=true\n");
  if (autostart == A::OwnCopyHiddenWithSpaces) write(dir, own, own_entry + "Hidden\t= true\n");
}

// The folder of the tools the launcher, the check and the stand-in use,
// without libinput, and with stdbuf or without.
fs::path tool_folder(const TempDir& dir, bool with_stdbuf) {
  const fs::path tools = dir.path / "tools";
  fs::create_directories(tools);
  for (const char* tool : {"grep", "dirname", "readlink", "cat", "sleep"}) {
    fs::create_symlink(*find_on_path(tool), tools / tool);
  }
  if (with_stdbuf) fs::create_symlink(*find_on_path("stdbuf"), tools / "stdbuf");
  return tools;
}

std::vector<std::string> environment_of(const TempDir& dir, const Layout& layout, const std::string& display,
                                        const std::string& bus) {
  std::vector<std::string> env{"HOME=" + (dir.path / "home").string(), "SWIPEDRAG_TEST_DIR=" + dir.path.string(), bus};
  env.push_back(
      "XDG_CONFIG_DIRS=" +
      std::string(layout.config_dirs == Layout::ConfigDirs::Several ? (dir.path / "xdg-ubuntu").string() + ":" : "") +
      (dir.path / "xdg").string());
  const char* inherited_path = std::getenv("PATH");
  const fs::path stand_in = dir.path / "stand-in";
  fs::create_directories(stand_in);
  fs::create_symlink(STUB_LIBINPUT, stand_in / "libinput");
  switch (layout.tools) {
    case Layout::Tools::All:
      env.push_back("PATH=" + stand_in.string() + ":" + (inherited_path ? inherited_path : "/usr/bin:/bin"));
      break;
    case Layout::Tools::NoLibinput:
      env.push_back("PATH=" + tool_folder(dir, true).string());
      break;
    case Layout::Tools::NoStdbuf:
      env.push_back("PATH=" + tool_folder(dir, false).string() + ":" + stand_in.string());
      break;
    case Layout::Tools::LibinputInLastFolder:
      env.push_back("PATH=" + tool_folder(dir, true).string() + ":" + (dir.path / "empty").string() + ":" +
                    stand_in.string());
      break;
  }
  if (layout.with_display) env.push_back("DISPLAY=" + display);
  if (!layout.session_type.empty()) env.push_back("XDG_SESSION_TYPE=" + layout.session_type);
  return env;
}

std::vector<std::string> launcher_command(const std::vector<std::string>& env, const std::string& option) {
  std::vector<std::string> args{"env", "-i"};
  args.insert(args.end(), env.begin(), env.end());
  // The package check runs these tests against the installed launcher.
  const char* under_test = std::getenv("SWIPEDRAG_LAUNCHER_UNDER_TEST");
  args.push_back(under_test != nullptr ? under_test : LAUNCHER);
  args.push_back(option);
  return args;
}

// Far above what a check takes on a loaded machine, its own limits
// included: a check that takes this long hangs.
constexpr std::chrono::seconds CHECK_HANGS{90};

std::optional<CommandOutput> launcher(const std::vector<std::string>& env, const std::string& option) {
  return run_command(launcher_command(env, option), CHECK_HANGS);
}

Checked read_checked(const std::optional<CommandOutput>& output) {
  Checked checked;
  if (!output) return checked;
  checked.ended = !output->timed_out;
  checked.status = output->status;
  std::istringstream lines(output->out);
  for (std::string line; std::getline(lines, line);) checked.lines.push_back(line);
  return checked;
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

// The stand-in logind as the layout has it.
std::unique_ptr<StandInLogind> logind_of(const Layout& layout, const std::string& display, pid_t server) {
  switch (layout.logind) {
    case Layout::Logind::NotRunning:
      return nullptr;
    case Layout::Logind::KnowsNoUser:
      return std::make_unique<StandInLogind>(StandInLogind::KnowsNoUser{});
    case Layout::Logind::WithSession:
      break;
  }
  const bool tied = layout.session_on_display || layout.session_of_x_server;
  return std::make_unique<StandInLogind>(
      tied && !layout.session_of_x_server ? "c1" : "",
      std::vector<StandInSession>{{.id = "c1",
                                   .active = layout.session_active,
                                   .seat = layout.session_remote ? "" : layout.session_seat,
                                   .remote = layout.session_remote,
                                   .display = layout.session_on_display && !layout.session_of_x_server ? display : "",
                                   .process = layout.session_of_x_server ? server : 0}});
}

Checked check(const Xvfb& server, const Layout& layout) {
  TempDir dir;
  const std::string display = layout.display_name.empty() ? server.name() : layout.display_name;
  const std::unique_ptr<StandInLogind> logind = logind_of(layout, display, server.pid());
  lay_out_devices(dir, layout.touchpad);
  lay_out_autostart(dir, layout.autostart);
  const std::vector<std::string> env = environment_of(
      dir, layout, display, logind ? logind->bus_environment() : "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent");
  if (layout.autostart == Layout::Autostart::Disabled) {
    EXPECT_EQ(launcher(env, "--disable")->status, 0);
  }

  Checked checked;
  if (layout.swipedrag == Layout::Swipedrag::NotRunning) return read_checked(launcher(env, "--check"));
  Scenario idle;
  idle.pause_ms(60000);
  const RunOptions::Terminal terminal =
      layout.swipedrag == Layout::Swipedrag::InTerminal ? RunOptions::Terminal::Own : RunOptions::Terminal::None;
  run_swipedrag(server.name(), idle.content(),
                {.terminal = terminal, .while_running = [&](const Running& running) {
                   // It claims the server before it starts its tool.
                   if (wait_until([&] { return running.tool_pids().size() == 1; }, 10000 * MS)) {
                     checked = read_checked(launcher(env, "--check"));
                     checked.swipedrag = running.pid;
                   }
                   ::kill(running.pid, SIGTERM);
                 }});
  EXPECT_NE(checked.swipedrag, 0) << "swipedrag did not start its tool";
  return checked;
}

TEST_F(Check, EveryStepIsRightOnAWorkingSetUp) {
  const Checked checked = check(*server_, {});
  expect_whole(checked);
  const std::string pid = std::to_string(checked.swipedrag);
  EXPECT_EQ(checked.lines[1], "ok    session: X11 (XDG_SESSION_TYPE=x11)");
  EXPECT_EQ(checked.lines[2], "ok    display: the X server of DISPLAY \"" + server_->name() + "\" answers");
  EXPECT_EQ(checked.lines[3], "ok    swipedrag: runs on this X server (pid " + pid + "), started by the session");
  EXPECT_EQ(checked.lines[4], "ok    login session: \"c1\" on seat0, active, local");
  EXPECT_TRUE(checked.lines[5].starts_with("ok    libinput tool: libinput 1.22.1 (/")) << checked.lines[5];
  EXPECT_TRUE(checked.lines[6].starts_with("ok    touchpad: \"" + TOUCHPAD_NAME + "\" at /"));
  EXPECT_TRUE(
      checked.lines[6].ends_with("/event6 on seat0, readable through the seat's access entry (ACL) for this user"))
      << checked.lines[6];
  EXPECT_TRUE(checked.lines[7].starts_with("ok    other input: the X server tells swipedrag of keys"))
      << checked.lines[7];
  EXPECT_TRUE(checked.lines[8].starts_with("ok    autostart: on for this user (/")) << checked.lines[8];
}

// A step's line: how it starts, what it must say and what it must not.
struct StepLine {
  std::string step;
  std::string starts_with;
  std::string says = "";
  std::string does_not_say = "";
};

struct Case {
  const char* what;
  Layout layout;
  std::vector<std::string> failing;
  std::vector<StepLine> lines;
};

void expect_case(const Case& c, const Checked& checked) {
  SCOPED_TRACE(c.what);
  expect_whole(checked);
  std::vector<std::string> failed = checked.failed_steps();
  std::vector<std::string> failing = c.failing;
  std::sort(failed.begin(), failed.end());
  std::sort(failing.begin(), failing.end());
  EXPECT_EQ(failed, failing) << checked.all();
  for (const StepLine& expected : c.lines) {
    const std::string line = checked.step(expected.step);
    EXPECT_TRUE(line.starts_with(expected.starts_with)) << line;
    EXPECT_NE(line.find(expected.says), std::string::npos) << line;
    if (!expected.does_not_say.empty()) {
      EXPECT_EQ(line.find(expected.does_not_say), std::string::npos) << line;
    }
  }
}

// Each case changes one or two things of the working set-up: those steps,
// and only those, fail, with what was found and what to do; where the step
// can not matter, it is not checked, and says so.
TEST_F(Check, EachFailingStepSaysWhatIsWrongAndWhatToDo) {
  const GoneDisplay gone;
  using T = Layout::Touchpad;
  using A = Layout::Autostart;
  const std::string skipped_touchpad = "--    touchpad: not checked: swipedrag does not start in this session";
  const Case cases[] = {
      {"Wayland",
       {.session_type = "wayland"},
       {"session"},
       {{"session", "FAIL  session: Wayland (XDG_SESSION_TYPE=wayland)",
         "to do: choose an X11 (\"on Xorg\") session at the login screen"}}},
      {"no DISPLAY",
       {.with_display = false, .swipedrag = Layout::Swipedrag::NotRunning},
       {"display"},
       {{"display", "FAIL  display: DISPLAY is not set", "to do: run this in a terminal of the desktop session"},
        {"swipedrag", "--    swipedrag: not checked: no X server to ask"}}},
      {"a server that does not answer",
       {.display_name = gone.name, .swipedrag = Layout::Swipedrag::NotRunning},
       {"display"},
       {{"display", "FAIL  display: the X server of DISPLAY \"" + gone.name + "\" does not answer",
         "to do: run this in a terminal of the desktop session"},
        {"swipedrag", "--    swipedrag: not checked: no X server to ask"}}},
      {"not running",
       {.swipedrag = Layout::Swipedrag::NotRunning},
       {"swipedrag"},
       {{"swipedrag", "FAIL  swipedrag: not running on this X server",
         "to do: log out and in, or start it now: swipedrag-session &"}}},
      {"turned off by --disable",
       {.autostart = A::Disabled},
       {"autostart"},
       {{"autostart", "FAIL  autostart: turned off for this user by swipedrag-session --disable",
         "to do: swipedrag-session --enable"}}},
      {"turned off by the user's own copy",
       {.autostart = A::OwnCopyHidden},
       {"autostart"},
       {{"autostart", "FAIL  autostart: turned off for this user by Hidden=true in your own copy",
         "to do: remove that line"}}},
      {"turned off by the user's own copy, with spaces around =",
       {.autostart = A::OwnCopyHiddenWithSpaces},
       {"autostart"},
       {{"autostart", "FAIL  autostart: turned off for this user by Hidden=true in your own copy"}}},
      {"no entry in any of the folders",
       {.autostart = A::NoEntry},
       {"autostart"},
       {{"autostart", "FAIL  autostart: no autostart entry swipedrag.desktop in /", "/xdg/autostart, /"},
        {"autostart", "FAIL", "to do: install the package"}}},
      {"turned off in the system's entry",
       {.autostart = A::SystemEntryHidden},
       {"autostart"},
       {{"autostart", "FAIL  autostart: turned off by Hidden=true in /", "/xdg/autostart/swipedrag.desktop"}}},
      {"turned off in the system's entry, with spaces around =",
       {.autostart = A::SystemEntryHiddenWithSpaces},
       {"autostart"},
       {{"autostart", "FAIL  autostart: turned off by Hidden=true in /", "to do: remove that line (as root)"}}},
      {"no touchpad",
       {.touchpad = T::NotListed},
       {"touchpad"},
       {{"touchpad", "FAIL  touchpad: libinput lists no touchpad",
         "to do: see whether \"sudo libinput list-devices\" lists one"}}},
      {"a touchpad the user can not open",
       {.touchpad = T::NotOpened},
       {"touchpad"},
       {{"touchpad", "FAIL  touchpad: none that this user can open", "/dev/input/event6, /dev/input/event3"},
        {"touchpad", "FAIL", "to do: log out and in"}}},
      {"an inactive session",
       {.session_active = false},
       {"login session"},
       {{"login session", "FAIL  login session: \"c1\" on seat0, not the active one",
         "to do: switch to this session"}}},
      {"an inactive session, and the touchpad the active one's",
       {.touchpad = T::NotOpened, .session_active = false},
       {"login session", "touchpad"},
       {{"touchpad", "FAIL  touchpad: none that this user can open", "to do: switch to this session",
         "log out and in"}}},
      {"a remote session",
       {.session_remote = true},
       {"login session"},
       {{"login session", "FAIL  login session: \"c1\" is a remote one or has no seat", "swipedrag declines it"},
        {"touchpad", skipped_touchpad}}},
      {"a remote session, no touchpad readable",
       {.touchpad = T::NotOpened, .session_remote = true},
       {"login session"},
       {{"touchpad", skipped_touchpad, "", "input group"}}},
      {"no session on this display",
       {.session_on_display = false},
       {"login session"},
       {{"login session", "FAIL  login session: logind ties no session of this user to this X display",
         "to do: start it from the desktop session itself"},
        {"touchpad", skipped_touchpad}}},
      {"no session on this display, no touchpad readable",
       {.touchpad = T::NotOpened, .session_on_display = false},
       {"login session"},
       {{"touchpad", skipped_touchpad, "", "input group"}}},
      {"a session on seat1: seat0's touchpad is not its",
       {.session_seat = "seat1"},
       {"touchpad"},
       {{"login session", "ok    login session: \"c1\" on seat1, active, local"},
        {"touchpad", "FAIL  touchpad: ", "seat1", TOUCHPAD_NAME}}},
      {"the tool missing",
       {.tools = Layout::Tools::NoLibinput},
       {"libinput tool"},
       {{"libinput tool", "FAIL  libinput tool: there is no libinput on PATH", "to do: install the libinput tool"},
        {"touchpad", "--    touchpad: not checked: there is no libinput tool"}}},
      {"stdbuf missing",
       {.tools = Layout::Tools::NoStdbuf},
       {"libinput tool"},
       {{"libinput tool", "FAIL  libinput tool: there is no stdbuf on PATH", "to do: install coreutils"}}},
  };
  for (const Case& c : cases) expect_case(c, check(*server_, c.layout));
}

// Sessions where swipedrag drags, each laid out otherwise than the working
// set-up: every step is right, and the line that differs says how.
TEST_F(Check, EverySessionWhereSwipedragDragsIsAllRight) {
  const Case cases[] = {
      {"startx from a text login",
       {.session_type = "tty"},
       {},
       {{"session", "ok    session: XDG_SESSION_TYPE=tty, which swipedrag takes for X11"}}},
      {"the session of the X server's process (startx), which has no Display",
       {.session_of_x_server = true},
       {},
       {{"login session", "ok    login session: \"c1\" on seat0, active, local"}}},
      {"without logind",
       {.logind = Layout::Logind::NotRunning},
       {},
       {{"login session", "ok    login session: logind does not run, so swipedrag reads the touchpad at all times"}}},
      {"a user logind knows no login of",
       {.logind = Layout::Logind::KnowsNoUser},
       {},
       {{"login session",
         "ok    login session: logind knows no login session of this user, so swipedrag reads the touchpad at all "
         "times"}}},
      {"typed in a terminal",
       {.swipedrag = Layout::Swipedrag::InTerminal},
       {},
       {{"swipedrag", "ok    swipedrag: runs on this X server (pid ", "), started by hand in a terminal"}}},
      {"libinput in PATH's last folder",
       {.tools = Layout::Tools::LibinputInLastFolder},
       {},
       {{"libinput tool", "ok    libinput tool: libinput 1.22.1 (/", "/stand-in/libinput), stdbuf (/"}}},
      {"the entry in the second of two XDG_CONFIG_DIRS",
       {.config_dirs = Layout::ConfigDirs::Several},
       {},
       {{"autostart", "ok    autostart: on for this user (/", "/xdg/autostart/swipedrag.desktop)"}}},
      {"the user's own copy",
       {.autostart = Layout::Autostart::OwnCopy},
       {},
       {{"autostart", "ok    autostart: on for this user, through your own copy of the entry"}}},
      {"the user's own copy over a hidden system entry",
       {.autostart = Layout::Autostart::OwnCopyOverHiddenSystemEntry},
       {},
       {{"autostart", "ok    autostart: on for this user, through your own copy of the entry"}}},
  };
  for (const Case& c : cases) expect_case(c, check(*server_, c.layout));
}

// Without XDG_CONFIG_DIRS, the entry is looked for in /etc/xdg, the
// default; this machine may have the package's entry there or not.
TEST_F(Check, WithoutXdgConfigDirsTheEntryIsLookedForInEtcXdg) {
  TempDir dir;
  const StandInLogind logind("c1", {{.id = "c1", .display = server_->name()}});
  lay_out_devices(dir, Layout::Touchpad::Readable);
  std::vector<std::string> env = environment_of(dir, {}, server_->name(), logind.bus_environment());
  std::erase_if(env, [](const std::string& entry) { return entry.starts_with("XDG_CONFIG_DIRS="); });
  const Checked checked = read_checked(launcher(env, "--check"));
  const std::string line = checked.step("autostart");
  if (fs::exists("/etc/xdg/autostart/swipedrag.desktop")) {
    EXPECT_NE(line.find(" (/etc/xdg/autostart/swipedrag.desktop)"), std::string::npos) << line;
  } else {
    EXPECT_TRUE(line.starts_with("FAIL  autostart: no autostart entry swipedrag.desktop in /etc/xdg/autostart, /"))
        << line;
  }
}

// Starts the launcher's check with its output going to `out`, as to a
// terminal: what the check printed so far is there while it runs.
pid_t start_check(const std::vector<std::string>& env, const fs::path& out) {
  const std::vector<std::string> args = launcher_command(env, "--check");
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that what it leaves behind can be ended with it.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("can not start the launcher");
  return pid;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An X server that takes connections and never answers (stopped, as a nested
// one with Ctrl+Z), a logind that never answers, a libinput tool that never
// ends: the check names that step within its time limit, and goes on to the
// end. While it waits, the steps before it are printed already.
TEST_F(Check, WhatDoesNotAnswerIsNamedAndTheCheckGoesOn) {
  enum class Hang { XServer, Logind, ToolVersion, ToolListing };
  const struct {
    const char* what;
    Hang hang;
    // The step that names it, and the steps printed while it waits.
    std::string step;
    std::string says;
    std::size_t printed_before;
  } cases[] = {
      {"a stopped X server", Hang::XServer, "display", "took the connection but did not answer within 10 s", 1},
      {"a stopped logind", Hang::Logind, "login session", "logind did not answer within 10 s", 3},
      {"libinput --version", Hang::ToolVersion, "libinput tool", "--version\" did not end within 10 s", 4},
      {"libinput list-devices", Hang::ToolListing, "touchpad", "\"libinput list-devices\" did not end within 10 s", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Xvfb server;
    StandInLogind logind("c1", {{.id = "c1", .display = server.name()}});
    lay_out_devices(dir, Layout::Touchpad::Readable);
    lay_out_autostart(dir, Layout::Autostart::SystemEntry);
    const std::vector<std::string> env = environment_of(dir, {}, server.name(), logind.bus_environment());
    const pid_t stopped = c.hang == Hang::XServer ? server.pid() : c.hang == Hang::Logind ? logind.pid() : 0;
    if (stopped != 0) {
      ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
    }
    if (c.hang == Hang::ToolVersion) write(dir, "version.hang", "");
    if (c.hang == Hang::ToolListing) write(dir, "list-devices.hang", "");

    const fs::path out = dir.path / "check.out";
    const pid_t check_pid = start_check(env, out);
    std::vector<std::string> while_waiting;
    if (c.hang == Hang::ToolVersion || c.hang == Hang::ToolListing) {
      const fs::path started = dir.path / (c.hang == Hang::ToolVersion ? "version.started" : "list-devices.started");
      EXPECT_TRUE(wait_until([&] { return fs::exists(started); }, 60'000 * MS)) << "the tool was not started";
      while_waiting = lines_of(read_file(out.string()));
    }
    int status = -1;
    const bool ended = wait_until([&] { return ::waitpid(check_pid, &status, WNOHANG) == check_pid; },
                                  std::chrono::nanoseconds(CHECK_HANGS).count());
    if (!ended) {
      ::kill(-check_pid, SIGKILL);
      ::waitpid(check_pid, &status, 0);
    }
    if (stopped != 0) ::kill(stopped, SIGCONT);
    Checked checked = read_checked(CommandOutput{read_file(out.string()), "", WEXITSTATUS(status), !ended});
    expect_whole(checked);
    const std::string line = checked.step(c.step);
    EXPECT_TRUE(line.starts_with("FAIL  " + c.step + ": ")) << checked.all();
    EXPECT_NE(line.find(c.says), std::string::npos) << line;
    if (c.hang == Hang::ToolVersion || c.hang == Hang::ToolListing) {
      // The header, and each step before the one that waits.
      EXPECT_GE(while_waiting.size(), c.printed_before + 1) << "printed while the tool ran:\n"
                                                            << read_file(out.string());
      for (std::size_t i = 0; i < c.printed_before && i + 1 < while_waiting.size() && i + 1 < checked.lines.size();
           ++i) {
        EXPECT_EQ(while_waiting[i + 1], checked.lines[i + 1]);
      }
    }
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
  // The README and swipedrag(1) tell each one, as the program says it.
  const std::string docs[] = {read_file(std::string(TEST_DATA_DIR) + "/../../README.md"),
                              read_file(std::string(TEST_DATA_DIR) + "/../../data/swipedrag.1")};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result.exit_status, 0);
    EXPECT_TRUE(c.result.error_output.ends_with(c.reason + hint)) << c.result.error_output;
    for (const std::string& doc : docs) {
      EXPECT_FALSE(doc.empty());
      EXPECT_NE(doc.find(c.reason), std::string::npos) << doc.substr(0, 80) << "... does not tell: " << c.reason;
    }
  }
}

}  // namespace
}  // namespace swipedrag::e2e
