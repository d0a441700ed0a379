#include "path_check.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "claim_owner.h"
#include "command_output.h"
#include "login_session.h"
#include "other_input_step.h"
#include "seat_devices.h"
#include "time_limit.h"
#include "touchpad_access.h"
#include "touchpad_listing.h"

namespace swipedrag {

namespace {

using Mark = CheckStep::Mark;

// How long the X server, logind, the libinput tool and its library may take
// to answer. Each answers in milliseconds when it works, even on a loaded
// machine; one that takes this long has stopped.
constexpr std::chrono::seconds ANSWER_LIMIT{10};
const std::string WITHIN_LIMIT = "within " + std::to_string(ANSWER_LIMIT.count()) + " s";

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
  // "tty" where startx was typed in a text login: swipedrag drags there.
  return {"session", Mark::Ok, "XDG_SESSION_TYPE=" + type + ", which swipedrag takes for X11"};
}

// What the X server said, asked in a child process: Xlib waits for a
// server's reply without a limit, and a stopped server takes the connection
// and never replies.
struct ServerAnswer {
  TimedAnswer::Outcome outcome = TimedAnswer::Outcome::Failed;
  ClaimOwner owner;
};

ServerAnswer ask_server(const std::string& display) {
  const TimedAnswer answer = answer_within(ANSWER_LIMIT, [&] {
    const ClaimOwner owner = ask_claim_owner(display);
    return std::to_string(owner.answered) + " " + std::to_string(owner.claimed) + " " +
           std::to_string(owner.pid.value_or(0));
  });
  ServerAnswer server{answer.outcome, {}};
  std::istringstream fields(answer.text);
  int answered = 0, claimed = 0;
  long pid = 0;
  if (answer.outcome == TimedAnswer::Outcome::Answered && fields >> answered >> claimed >> pid) {
    server.owner.answered = answered != 0;
    server.owner.claimed = claimed != 0;
    if (pid > 0) server.owner.pid = static_cast<pid_t>(pid);
  }
  return server;
}

CheckStep check_display(const std::string& display, const ServerAnswer& server) {
  if (display.empty()) {
    return {"display", Mark::Failed,
            "DISPLAY is not set; to do: run this in a terminal of the desktop session, whose DISPLAY names its X "
            "server"};
  }
  if (server.outcome == TimedAnswer::Outcome::TimedOut) {
    return {"display", Mark::Failed,
            "the X server of DISPLAY " + quoted(display) + " took the connection but did not answer " + WITHIN_LIMIT +
                " (a stopped or hung server); to do: let it go on (a nested server stopped with Ctrl+Z: fg), or "
                "run this in a terminal of the desktop session"};
  }
  if (!server.owner.answered) {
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
  // logind did not answer in time.
  bool timed_out = false;
  LoginSession::Lookup lookup = LoginSession::Lookup::NoLogind;
  bool found = false;
  std::string id;
  std::string seat;
  bool without_seat = false;
  bool active = false;

  // swipedrag declines to start in this session, whatever the touchpad.
  bool declined() const { return lookup == LoginSession::Lookup::NotTied || (found && without_seat); }
  // The seat whose devices swipedrag's tool reads: the tool's own default
  // where there is no session.
  std::string read_seat() const { return found && !seat.empty() ? seat : "seat0"; }
};

// Asked in a child process, as the calls to logind wait up to the bus's own
// limit each, and the lookup makes several.
SessionFacts find_session(const std::string& display) {
  const TimedAnswer answer = answer_within(ANSWER_LIMIT, [&] {
    const LoginSession session = LoginSession::find(display);
    return std::to_string(static_cast<int>(session.lookup())) + "\n" + std::to_string(session.found()) + "\n" +
           std::to_string(session.has_no_touchpad()) + "\n" + std::to_string(session.is_active()) + "\n" +
           session.id() + "\n" + session.seat() + "\n";
  });
  SessionFacts facts;
  if (answer.outcome != TimedAnswer::Outcome::Answered) {
    // A lookup that ended without an answer is one that logind gave none.
    facts.timed_out = true;
    return facts;
  }
  std::istringstream lines(answer.text);
  std::string lookup, found, without_seat, active;
  std::getline(lines, lookup);
  std::getline(lines, found);
  std::getline(lines, without_seat);
  std::getline(lines, active);
  std::getline(lines, facts.id);
  std::getline(lines, facts.seat);
  facts.lookup = static_cast<LoginSession::Lookup>(std::atoi(lookup.c_str()));
  facts.found = found == "1";
  facts.without_seat = without_seat == "1";
  facts.active = active == "1";
  return facts;
}

CheckStep check_login_session(const SessionFacts& session) {
  if (session.timed_out) {
    return {"login session", Mark::Failed,
            "logind did not answer " + WITHIN_LIMIT +
                " on the system bus, and swipedrag asks it at its start; to do: see whether it runs: "
                "systemctl status systemd-logind"};
  }
  if (session.lookup == LoginSession::Lookup::NotTied) {
    return {"login session", Mark::Failed,
            "logind ties no session of this user to this X display, so swipedrag declines to start; "
            "to do: start it from the desktop session itself (its autostart entry, or a terminal of it)"};
  }
  if (!session.found) {
    return {
        "login session", Mark::Ok,
        std::string(session.lookup == LoginSession::Lookup::NoSessions ? "logind knows no login session of this user"
                                                                       : "logind does not run") +
            ", so swipedrag reads the touchpad at all times"};
  }
  if (session.without_seat) {
    return {"login session", Mark::Failed,
            quoted(session.id) +
                " is a remote one or has no seat: swipedrag declines it, as it has no touchpad of its own; "
                "to do: use swipedrag in a session at the machine itself"};
  }
  const std::string where = quoted(session.id) + " on " + session.read_seat();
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
  bool version_timed_out = false;
};

Tools find_tools() {
  Tools tools{find_on_path("libinput"), find_on_path("stdbuf"), {}};
  if (tools.libinput) {
    if (const std::optional<CommandOutput> version = run_command({*tools.libinput, "--version"}, ANSWER_LIMIT)) {
      tools.version_timed_out = version->timed_out;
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
    return {"libinput tool", Mark::Failed,
            "there is no stdbuf on PATH, and swipedrag starts its tool through it; to do: install coreutils"};
  }
  if (tools.version_timed_out) {
    return {"libinput tool", Mark::Failed,
            quoted(*tools.libinput + " --version") + " did not end " + WITHIN_LIMIT +
                "; to do: see what it does in a terminal: swipedrag runs that same program"};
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

// The seat's devices from libinput's library, which reads seats as the tool
// swipedrag runs does; none where it can not be set up for the seat or did
// not answer in time.
std::optional<DeviceListing> library_listing(const std::string& seat) {
  const TimedAnswer answer = answer_within(ANSWER_LIMIT, [&] {
    const std::optional<DeviceListing> listing = list_seat_devices(seat);
    return listing ? "listed\n" + to_text(*listing) : std::string("none\n");
  });
  if (answer.outcome != TimedAnswer::Outcome::Answered || !answer.text.starts_with("listed\n")) return std::nullopt;
  return from_text(answer.text.substr(7));
}

CheckStep check_touchpad(const Tools& tools, const SessionFacts& session, const std::string& udev_rule) {
  if (session.timed_out) {
    return {"touchpad", Mark::Skipped, "not checked: logind did not say which seat is this session's"};
  }
  if (session.declined()) {
    return {"touchpad", Mark::Skipped,
            "not checked: swipedrag does not start in this session, whatever the touchpad (the login session "
            "step says why)"};
  }
  const std::string seat = session.read_seat();
  std::optional<DeviceListing> listing;
  if (seat == "seat0") {
    // The tool's own listing: swipedrag's tool reads seat0 unless told
    // otherwise, and this is the listing a user can run to see the same.
    if (!tools.libinput) return {"touchpad", Mark::Skipped, "not checked: there is no libinput tool to list it"};
    const std::optional<CommandOutput> listed = run_command({*tools.libinput, "list-devices"}, ANSWER_LIMIT);
    if (!listed) return {"touchpad", Mark::Failed, "libinput list-devices can not be started"};
    if (listed->timed_out) {
      return {"touchpad", Mark::Failed,
              "\"libinput list-devices\" did not end " + WITHIN_LIMIT +
                  "; to do: see what it does in a terminal: swipedrag runs the same tool"};
    }
    listing = parse_device_listing(listed->out, listed->err);
  } else {
    // The tool lists seat0 only; the library reads any seat, as the tool
    // does for swipedrag with --udev SEAT.
    listing = library_listing(seat);
  }
  if (!listing) {
    return {"touchpad", Mark::Failed,
            "libinput's library could not read the devices of " + seat +
                "; to do: see whether \"libinput debug-events --udev " + seat +
                "\" shows a touchpad, as swipedrag runs it"};
  }
  if (const std::optional<ListedDevice> touchpad = find_touchpad(*listing)) {
    return {"touchpad", Mark::Ok,
            quoted(touchpad->name) + " at " + touchpad->node + " on " + seat + ", readable " +
                how_readable(touchpad->node)};
  }
  if (listing->unopened_nodes.empty()) {
    const std::string advice = seat == "seat0" ? "see whether \"sudo libinput list-devices\" lists one"
                                               : "see whether \"loginctl seat-status " + seat + "\" shows one";
    return {"touchpad", Mark::Failed,
            "libinput lists no touchpad on " + seat + " (no device with gestures); to do: " + advice +
                ": swipedrag needs a touchpad that reports gestures, on the session's seat"};
  }
  AccessFacts facts;
  facts.session_found = session.found;
  facts.session_active = session.active;
  facts.rule_installed = ::access(udev_rule.c_str(), F_OK) == 0;
  return {"touchpad", Mark::Failed,
          "none that this user can open on " + seat + ": libinput could not open " +
              listed_nodes(listing->unopened_nodes) + "; " + why_not_readable(facts)};
}

}  // namespace

std::string format_step(const CheckStep& step) {
  const char* mark = step.mark == Mark::Ok ? "ok  " : step.mark == Mark::Failed ? "FAIL" : "--  ";
  return std::string(mark) + "  " + step.name + ": " + step.text;
}

void check_path(const std::string& udev_rule, const std::function<void(const CheckStep&)>& found) {
  found(check_session_type());
  const std::string display = environment("DISPLAY");
  const ServerAnswer server = display.empty() ? ServerAnswer{} : ask_server(display);
  found(check_display(display, server));
  found(check_running(server.owner));
  const SessionFacts session = find_session(display);
  found(check_login_session(session));
  const Tools tools = find_tools();
  found(check_tools(tools));
  found(check_touchpad(tools, session, udev_rule));
  found(check_other_input(display, server.owner, ANSWER_LIMIT));
}

int print_path_check(const std::string& udev_rule, std::ostream& out) {
  int status = 0;
  check_path(udev_rule, [&](const CheckStep& step) {
    // Flushed before the next step asks anything: a child process started
    // with this output unwritten would not write it, and a step that takes
    // its time shows which one it is.
    out << format_step(step) << std::endl;
    if (step.mark == Mark::Failed) status = 1;
  });
  return status;
}

}  // namespace swipedrag
