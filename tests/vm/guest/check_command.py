# `swipedrag-session --check` as a user runs it in a terminal of the desktop
# session: with the whole environment of the session's window manager, which
# is what a terminal started from the session has.
import glob
import os
import pwd
import re
import signal
import subprocess
import time

import clickpad
import xobserver
from probe import alive, children, dragged, read, run, session_property, swipe, wait_for, what_x_saw

# The guest has two clickpads: the one made before the package was installed
# (early_pad.py) and the one the checks swipe on. The check names the first
# that libinput lists.
PADS = ("swipedrag-vm early clickpad", clickpad.NAME)


def names_a_pad(line, mark="ok"):
    return any(line.startswith(f'{mark:<6}touchpad: "{pad}" at /dev/input/event') for pad in PADS)


def in_terminal(session, *args):
    """Runs ARGS as the session's user, with the session's environment."""
    return run("env", "-i", *[f"{k}={v}" for k, v in session.env.items()], *args, user=session.user.pw_name)


def check(session):
    """Runs the check in the session; gives (status, {step: line}, output)."""
    done = in_terminal(session, "swipedrag-session", "--check")
    return done.returncode, step_lines(done.stdout), (done.stdout + done.stderr).strip()


def step_lines(printed):
    """The check's step lines, by step name."""
    lines = {}
    for line in printed.splitlines():
        mark, _, rest = line.partition("  ")
        step, colon, _ = rest.strip().partition(":")
        if colon and mark.strip() in ("ok", "FAIL", "--"):
            lines[step] = line
    return lines


def in_working_session(session, swipedrag, out_dir, log, record):
    """The logged-in session, swipedrag running: all is right, and the check
    names the clickpad, the session and the swipedrag that runs. What the
    check read, libinput's listing as the user sees it, is kept in OUT_DIR."""
    listed = in_terminal(session, "libinput", "list-devices")
    for name, text in (("list-devices.txt", listed.stdout), ("list-devices.err", listed.stderr)):
        with open(os.path.join(out_dir, name), "w") as f:
            f.write(text)
    status, lines, output = check(session)
    log(f"swipedrag-session --check in {session.user.pw_name}'s session {session.id}:\n{output}")
    record(status == 0 and output.endswith("all is right: a three-finger swipe should drag")
           and all(line.startswith("ok") for line in lines.values())
           and names_a_pad(lines.get("touchpad", ""))
           and "readable through the seat's access entry (ACL)" in lines.get("touchpad", "")
           and f'"{session.id}" on seat0, active' in lines.get("login session", "")
           and f"(pid {swipedrag})" in lines.get("swipedrag", ""),
           "swipedrag-session --check in the logged-in session says all is right and names the clickpad, the "
           "session and the swipedrag that runs",
           f"status {status}: {output}")


def in_inactive_session(session, log, record):
    """A second user's session while another one is the active one."""
    status, lines, output = check(session)
    log(f"swipedrag-session --check in {session.user.pw_name}'s inactive session {session.id}:\n{output}")
    record(status == 1 and lines.get("login session", "").startswith(
               f'FAIL  login session: "{session.id}" on seat0, not the active one')
           and "to do: switch to this session" in lines.get("login session", ""),
           f"swipedrag-session --check in {session.user.pw_name}'s inactive session says that it is not the "
           "active one, and to switch to it",
           f"status {status}: {output}")


def after_reinstall(session, swipedrag, log, record):
    """The package installed while the session runs, as on a first
    installation: the session's start is over, so nothing started swipedrag,
    but the package's rule gives the active user the touchpad at once."""
    deb = glob.glob("/run/swd/swipedrag_*.deb")
    removed = run("apt-get", "remove", "-y", "swipedrag")
    # Removing the package leaves a swipedrag that runs running.
    os.kill(swipedrag, signal.SIGTERM)
    gone = wait_for(lambda: not alive(swipedrag), 30)
    installed = run("env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", *deb[:1])
    run("udevadm", "settle", "--timeout=30")
    if not record(bool(deb) and removed.returncode == 0 and gone and installed.returncode == 0,
                  "the package removed, swipedrag stopped and the package installed again in the running session",
                  f"package {deb}; apt-get remove: {removed.returncode} {removed.stderr.strip()[-300:]}; swipedrag "
                  f"{swipedrag} {'gone' if gone else 'runs'}; apt-get install: {installed.returncode} "
                  f"{installed.stderr.strip()[-300:]}"):
        return
    status, lines, output = check(session)
    log(f"swipedrag-session --check right after the installation, in session {session.id}:\n{output}")
    record(status == 1 and names_a_pad(lines.get("touchpad", ""))
           and lines.get("swipedrag", "").startswith("FAIL  swipedrag: not running on this X server")
           and "to do: log out and in, or start it now: swipedrag-session &" in lines.get("swipedrag", "")
           and [step for step, line in lines.items() if line.startswith("FAIL")] == ["swipedrag"],
           "right after the installation, swipedrag-session --check in the session that ran already finds the "
           "touchpad readable and swipedrag not running, and says to log out and in or to start it",
           f"status {status}; session {session.id} Active={session_property(session.id, 'Active')}: {output}")


# --- a second seat -------------------------------------------------------------------
SEAT1_PAD = "swipedrag-vm seat1 clickpad"
# Before 73-seat-late.rules, which tags a device for its seat's access
# entries by ID_SEAT. The clickpad is the seat's master device: logind makes
# a seat of any device tagged master-of-seat, and the guest has one graphics
# card only.
SEAT1_RULE = ("/etc/udev/rules.d/72-swipedrag-vm-seat1.rules",
              f'ACTION!="remove", SUBSYSTEM=="input", KERNEL=="input*", ATTR{{name}}=="{SEAT1_PAD}", '
              'TAG+="seat", TAG+="master-of-seat", ENV{ID_SEAT}="seat1"\n'
              f'ACTION!="remove", SUBSYSTEM=="input", KERNEL=="event*", ATTRS{{name}}=="{SEAT1_PAD}", '
              'ENV{ID_SEAT}="seat1"\n')
SEAT1_DISPLAY = ":7"


def sessions_on(user, seat):
    out = run("loginctl", "list-sessions", "--no-legend").stdout
    return [w[0] for w in (line.split() for line in out.splitlines())
            if len(w) >= 3 and w[2] == user and session_property(w[0], "Seat") == seat]


def on_second_seat(user, log, record):
    """A login of USER on seat1, whose touchpad is a clickpad of its own, with
    an X server and a swipedrag that the session started: the check judges
    the touchpad on seat1, which `libinput list-devices` does not list, and
    says all is right. The login is made through PAM (su, with XDG_SEAT set,
    as a display manager of that seat sets it), the X server an Xvfb in it,
    so that logind ties the display to the session by the server's process."""
    path, text = SEAT1_RULE
    with open(path, "w") as f:
        f.write(text)
    run("udevadm", "control", "--reload")
    pad = clickpad.create(name=SEAT1_PAD)
    run("udevadm", "settle", "--timeout=30")
    seat = wait_for(lambda: "seat1" in run("loginctl", "list-seats", "--no-legend").stdout, 30)
    props = run("udevadm", "info", "--query=property", pad.device.path).stdout
    if not record(bool(seat) and "ID_SEAT=seat1" in props.splitlines(),
                  "logind makes a seat1 of the second clickpad",
                  f"seats: {run('loginctl', 'list-seats', '--no-legend').stdout.strip()}; {pad.device.path}: {props}"):
        return
    script = (f"Xvfb {SEAT1_DISPLAY} -nolisten tcp >/dev/null 2>&1 & "
              f"for i in $(seq 150); do [ -S /tmp/.X11-unix/X{SEAT1_DISPLAY[1:]} ] && break; sleep 0.2; done; "
              f"DISPLAY={SEAT1_DISPLAY} swipedrag-session 2>>\"$HOME/seat1-swipedrag.err\" & wait")
    login = subprocess.Popen(["setsid", "env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "XDG_SEAT=seat1",
                              "XDG_SESSION_TYPE=x11", "XDG_SESSION_CLASS=user", "su", "-l", user, "-c", script],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    try:
        session = wait_for(lambda: sessions_on(user, "seat1"), 60)
        if session:
            run("loginctl", "activate", session[0])
        env = {"DISPLAY": SEAT1_DISPLAY, "PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": pwd.getpwnam(user).pw_dir,
               "XDG_SESSION_TYPE": "x11"}

        def checked():
            done = run("env", "-i", *[f"{k}={v}" for k, v in env.items()], "swipedrag-session", "--check",
                       user=user)
            return done if "\nok    swipedrag: runs on this X server" in done.stdout else None

        done = wait_for(checked, 60, step=1) or run("env", "-i", *[f"{k}={v}" for k, v in env.items()],
                                                     "swipedrag-session", "--check", user=user)
        output = (done.stdout + done.stderr).strip()
        log(f"swipedrag-session --check in {user}'s session on seat1 {session}:\n{output}")
        lines = step_lines(done.stdout)
        listed = run("libinput", "list-devices", user=user)
        record(bool(session) and done.returncode == 0
               and all(line.startswith("ok") for line in lines.values())
               and lines.get("touchpad", "").startswith(f'ok    touchpad: "{SEAT1_PAD}" at {pad.device.path} on seat1')
               and "readable through the seat's access entry (ACL)" in lines.get("touchpad", "")
               and f'"{session[0]}" on seat1, active' in lines.get("login session", ""),
               "swipedrag-session --check in a session on seat1 judges seat1's clickpad, which libinput list-devices "
               "does not list, and says all is right",
               f"session {session}; status {done.returncode}: {output}; list-devices lists the seat1 pad: "
               f"{SEAT1_PAD in listed.stdout}; seat1: {run('loginctl', 'seat-status', 'seat1').stdout.strip()[-600:]}")
        # What the check called right: swipedrag drags there, with its tool
        # on seat1.
        pid = re.search(r"\(pid (\d+)\)", lines.get("swipedrag", ""))
        tools = [" ".join(read(f"/proc/{c}/cmdline").split("\0")).strip() for c in children(int(pid[1]))] if pid else []
        observer = xobserver.Observer(SEAT1_DISPLAY, raw=True)
        time.sleep(1)
        seen = swipe(observer, pad)
        observer.close()
        record(dragged(seen) and any("--udev seat1" in t for t in tools),
               "a three-finger swipe on seat1's clickpad drags on the seat1 session's X server, through swipedrag's "
               "tool on seat1",
               f"{what_x_saw(seen)}; swipedrag's tool: {tools}")
    finally:
        # The login's shell, its Xvfb and swipedrag are one process group.
        os.killpg(login.pid, signal.SIGTERM)
        pad.close()
