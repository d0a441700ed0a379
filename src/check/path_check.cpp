#include "path_check.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "claim_owner.h"
#include "command_output.h"
#include "login_session.h"
#include "touchpad_access.h"
#include "touchpad_listing.h"

namespace swipedrag {

namespace {

using Mark = CheckStep::Mark;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

CheckStep check_session_type() {
  const std::string type = environment("XDG_SESSION_TYPE");
  if (type == "wayland") {
    return {"session", Mark::Failed,
            "Wayland (XDG_SESSION_TYPE=wayland), and swipedrag works with X11 only; "
            "to do: choose an X11 (\"on Xorg\") session at the login screen"};
  }
  if (type.empty()) return {"session", Mark::Ok, "XDG_SESSION_TYPE is not set (as in startx sessions): taken for X11"};
  if (type == "x11") return {"session", Mark::Ok, "X11 (XDG_SESSION_TYPE=x11)"};
  return {"session", Mark::Ok, "XDG_SESSION_TYPE=" + type + ", which swipedrag takes for X11"};
}

CheckStep check_display(const std::string& display, const ClaimOwner& owner) {
  if (display.empty()) {
    return {"display", Mark::Failed,
            "DISPLAY is not set; to do: run this in a terminal of the desktop session, whose DISPLAY names its X "
            "server"};
  }
  if (!owner.answered) {
    return {"display", Mark::Failed,
            "the X server of DISPLAY " + quoted(display) +
                " does not answer; to do: run this in a terminal of the desktop session (a DISPLAY left over from "
                "an ended session names no server, and XAUTHORITY must let this user in)"};
  }
  return {"display", Mark::Ok, "the X server of DISPLAY " + quoted(display) + " answers"};
}

// Who started `pid`: one typed in a terminal has that terminal, one that the
// session started (its autostart entry, its start-up file) has none.
std::string started_how(pid_t pid) {
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(stat_file, stat)) return "";
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return "";
  // After the name: state, parent, group, session, terminal.
  std::istringstream fields(stat.substr(name_end + 1));
  std::string state;
  long parent = 0, group = 0, session = 0, terminal = 0;
  if (!(fields >> state >> parent >> group >> session >> terminal)) return "";
  return terminal != 0 ? ", started by hand in a terminal" : ", started by the session";
}

CheckStep check_running(const ClaimOwner& owner) {
  if (!owner.answered) return {"swipedrag", Mark::Skipped, "not checked: no X server to ask"};
  if (!owner.claimed) {
    return {"swipedrag", Mark::Failed,
            "not running on this X server; to do: log out and in, or start it now: swipedrag-session &"};
  }
  if (!owner.pid) return {"swipedrag", Mark::Ok, "runs on this X server (the server does not tell its pid)"};
  return {"swipedrag", Mark::Ok,
          "runs on this X server (pid " + std::to_string(*owner.pid) + ")" + started_how(*owner.pid)};
}

// The facts about the login session that swipedrag would follow.
struct SessionFacts {
  bool found = false;
  // logind runs, but ties no session of this user to the display: swipedrag
  // then declines to start.
  bool not_tied = false;
  // logind runs, but knows no session of this user at all.
  bool no_sessions = false;
  std::string id;
  std::string seat;
  bool without_seat = false;
  bool active = false;
};

SessionFacts find_session(const std::string& display) {
  SessionFacts facts;
  const LoginSession session = LoginSession::find(display);
  facts.not_tied = session.lookup() == LoginSession::Lookup::NotTied;
  facts.no_sessions = session.lookup() == LoginSession::Lookup::NoSessions;
  if (!session.found()) return facts;
  facts.found = true;
  facts.id = session.id();
  facts.seat = session.seat();
  facts.without_seat = session.has_no_touchpad();
  facts.active = session.is_active();
  return facts;
}

CheckStep check_login_session(const SessionFacts& session) {
  if (session.not_tied) {
    return {"login session", Mark::Failed,
            "logind ties no session of this user to this X display, so swipedrag declines to start; "
            "to do: start it from the desktop session itself (its autostart entry, or a terminal of it)"};
  }
  if (!session.found) {
    return {"login session", Mark::Ok,
            std::string(session.no_sessions ? "logind knows no login session of this user" : "logind does not run") +
                ", so swipedrag reads the touchpad at all times"};
  }
  if (session.without_seat) {
    return {"login session", Mark::Failed,
            quoted(session.id) +
                " is a remote one or has no seat: swipedrag declines it, as it has no touchpad of its own; "
                "to do: use swipedrag in a session at the machine itself"};
  }
  const std::string where = quoted(session.id) + " on " + session.seat;
  if (!session.active) {
    return {"login session", Mark::Failed,
            where +
                ", not the active one (another session is), so swipedrag reads no touchpad now; "
                "to do: switch to this session"};
  }
  return {"login session", Mark::Ok, where + ", active, local"};
}

struct Tools {
  std::optional<std::string> libinput;
  std::optional<std::string> stdbuf;
  std::string version;
};

Tools find_tools() {
  Tools tools{find_on_path("libinput"), find_on_path("stdbuf"), {}};
  if (tools.libinput) {
    if (const std::optional<CommandOutput> version = run_command({*tools.libinput, "--version"})) {
      tools.version = version->out.substr(0, version->out.find('\n'));
    }
  }
  return tools;
}

CheckStep check_tools(const Tools& tools) {
  if (!tools.libinput) {
    return {"libinput tool", Mark::Failed,
            "there is no libinput on PATH; to do: install the libinput tool (Debian and Ubuntu: libinput-tools, "
            "Fedora: libinput-utils, Arch: libinput)"};
  }
  if (!tools.stdbuf) {
    return {"libinput tool", Mark::Failed, "there is no stdbuf on PATH; to do: install coreutils"};
  }
  return {"libinput tool", Mark::Ok,
          "libinput " + (tools.version.empty() ? "of an unknown version" : tools.version) + " (" + *tools.libinput +
              "), stdbuf (" + *tools.stdbuf + ")"};
}

std::string listed_nodes(const std::vector<std::string>& nodes) {
  std::string text;
  for (const std::string& node : nodes) text += (text.empty() ? "" : ", ") + node;
  return text;
}

CheckStep check_touchpad(const Tools& tools, const SessionFacts& session, const std::string& udev_rule) {
  if (!tools.libinput) return {"touchpad", Mark::Skipped, "not checked: there is no libinput tool to list it"};
  const std::optional<CommandOutput> listed = run_command({*tools.libinput, "list-devices"});
  if (!listed) return {"touchpad", Mark::Failed, "libinput list-devices can not be started"};
  const DeviceListing listing = parse_device_listing(listed->out, listed->err);
  if (const std::optional<ListedDevice> touchpad = find_touchpad(listing)) {
    return {"touchpad", Mark::Ok,
            quoted(touchpad->name) + " at " + touchpad->node + ", readable " + how_readable(touchpad->node)};
  }
  if (listing.unopened_nodes.empty()) {
    return {"touchpad", Mark::Failed,
            "libinput lists no touchpad (no device with gestures); to do: see whether \"sudo libinput list-devices\" "
            "lists one: swipedrag needs a touchpad that reports gestures"};
  }
  AccessFacts facts;
  facts.session_found = session.found;
  facts.session_active = session.active;
  facts.session_without_seat = session.without_seat;
  facts.rule_installed = ::access(udev_rule.c_str(), F_OK) == 0;
  return {"touchpad", Mark::Failed,
          "none that this user can open: libinput could not open " + listed_nodes(listing.unopened_nodes) + "; " +
              why_not_readable(facts)};
}

}  // namespace

std::string format_step(const CheckStep& step) {
  const char* mark = step.mark == Mark::Ok ? "ok  " : step.mark == Mark::Failed ? "FAIL" : "--  ";
  return std::string(mark) + "  " + step.name + ": " + step.text;
}

std::vector<CheckStep> check_path(const std::string& udev_rule) {
  const std::string display = environment("DISPLAY");
  const ClaimOwner owner = display.empty() ? ClaimOwner{} : ask_claim_owner(display);
  const SessionFacts session = find_session(display);
  const Tools tools = find_tools();
  return {check_session_type(),         check_display(display, owner),
          check_running(owner),         check_touchpad(tools, session, udev_rule),
          check_login_session(session), check_tools(tools)};
}

int print_steps(const std::vector<CheckStep>& steps, std::ostream& out) {
  int status = 0;
  for (const CheckStep& step : steps) {
    out << format_step(step) << '\n';
    if (step.mark == Mark::Failed) status = 1;
  }
  return status;
}

}  // namespace swipedrag
