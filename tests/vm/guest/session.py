#!/usr/bin/python3
# The session checks, in a guest booted with systemd: a user who is not in the
# input group is logged in on tty1 (seat0) by getty's autologin; the login
# shell starts an X server and a session target that brings up
# graphical-session.target and xdg-desktop-autostart.target, as GNOME's and
# KDE's session targets do, so that systemd's xdg-autostart generator runs
# the package's autostart entry. Nothing here starts swipedrag.
# Then, in that session: a still touchpad (nothing may wake), a second user
# logged in on tty2 made the active one and back (a display manager's user
# switch), the session's X server ended with the next one on :0 at once (a
# display manager's logout), the next login, apt remove, a logout.
# Writes one "PASS what" or "FAIL what: why" line per check to OUT/results.txt.
#   session.py OUT_DIR
import glob
import os
import pwd
import signal
import subprocess
import sys
import time

import clickpad
import procwatch
import probe
import xobserver
from probe import (alive, can_open, cgroup_of, children, command_of, describe, dragged, holders, node_with, open_files,
                   parent_of, processes, read, run, session_of, session_property, slice_processes, swipe,
                   switches, user_process_list, user_slice, wait_for, what_x_saw, x_listening)

USER = "desk"
# A user with no login, only its service manager (lingering), whose X server
# root starts, as a system service starts a kiosk's.
KIOSK = "kiosk"
KIOSK_DISPLAY_NUMBER = 5
KIOSK_DISPLAY = f":{KIOSK_DISPLAY_NUMBER}"
# The second user on the seat, for the user switch; not in the input group
# either, and without an X session.
OTHER = "visit"
RULE = "/usr/lib/udev/rules.d/70-swipedrag-touchpad.rules"
AUTOSTART = "/etc/xdg/autostart/swipedrag.desktop"
UNIT = "app-swipedrag@autostart.service"
SELECTION = "_SWIPEDRAG_S0"
# How long a still touchpad is watched for wake-ups.
IDLE_SECONDS = 15
# swipedrag must be gone this long after its X server has ended (it needs
# well under a second; the rest is slack for TCG).
END_LIMIT_S = 3.0
# Stands first on PATH for the starts that must not start a libinput tool:
# each stdbuf or libinput started through it is written down.
RECORDING_BIN = "/run/swd/recording-bin"
STARTED_TOOLS = "/run/swd/recording-bin.log"

out_dir = sys.argv[1]
log, record = probe.results_in(out_dir, "session")


# --- logins ----------------------------------------------------------------------
def set_autologin(on, tty="tty1", user=USER):
    drop_in = f"/etc/systemd/system/getty@{tty}.service.d/autologin.conf"
    if on:
        os.makedirs(os.path.dirname(drop_in), exist_ok=True)
        with open(drop_in, "w") as f:
            f.write(f"[Service]\nExecStart=\nExecStart=-/sbin/agetty --autologin {user} --noclear %I $TERM\n")
    elif os.path.exists(drop_in):
        os.remove(drop_in)
    run("systemctl", "daemon-reload")


def log_in(user, uid, known=()):
    """Autologin on tty1; returns the session's id and its swipedrag's pid
    (one that is not among the known ones)."""
    set_autologin(True)
    run("systemctl", "restart", "getty@tty1.service")
    session = wait_for(lambda: session_of(user), 120)
    if not session:
        log(run("loginctl", "list-sessions").stdout)
        return None, None
    log(f"session {session} of {user} is active on seat0")
    # The session's X server and its autostart entries; about a minute of
    # guest time under TCG.
    pids = wait_for(lambda: [p for p in processes("swipedrag", uid) if p not in known], 240)
    return session, (pids[0] if pids else None)


def user_systemctl(uid, *args):
    return run("env", f"XDG_RUNTIME_DIR=/run/user/{uid}", f"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/{uid}/bus",
               "systemctl", "--user", *args, user=USER)


def selection_owner(name):
    try:
        d = xobserver.display.Display(name)
    except Exception as error:
        return f"no connection ({error!r})"
    try:
        owner = d.get_selection_owner(d.intern_atom(SELECTION))
        return owner.id if owner else 0
    finally:
        d.close()


# --- starts that must start no libinput tool -------------------------------------
def install_recording_bin():
    os.makedirs(RECORDING_BIN, exist_ok=True)
    for tool in ("stdbuf", "libinput"):
        path = os.path.join(RECORDING_BIN, tool)
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\necho "$$ {tool} $*" >>{STARTED_TOOLS}\nexec /usr/bin/{tool} "$@"\n')
        os.chmod(path, 0o755)


def start_as_user(user, program, watch, extra_env=()):
    """Runs the program as the user in the session's environment, with the
    recording stdbuf and libinput first on PATH. Returns its result, how long
    it ran, the tools it started and what it ran (as the process events saw
    it)."""
    open(STARTED_TOOLS, "w").close()
    os.chmod(STARTED_TOOLS, 0o666)
    env = ["env", "-i", f"PATH={RECORDING_BIN}:/usr/bin:/bin", "DISPLAY=:0", f"HOME={user.pw_dir}",
           f"USER={user.pw_name}", f"XDG_RUNTIME_DIR=/run/user/{user.pw_uid}", "XDG_SESSION_TYPE=x11",
           f"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/{user.pw_uid}/bus", *extra_env]
    start = time.monotonic()
    result = run(*env, "timeout", "10", program, user=user.pw_name)
    elapsed = time.monotonic() - start
    time.sleep(1)
    tools = open(STARTED_TOOLS).read().strip().splitlines()
    ran = [str(e) for e in watch.since(start) if e.kind == "exec" and
           any(word in e.args + e.comm for word in ("swipedrag", "libinput", "stdbuf"))]
    return result, elapsed, tools, ran


# --- the checks --------------------------------------------------------------------
def check_quiet(what, swipedrag, uid, watch, observer):
    """Over IDLE_SECONDS with the touchpad still, nothing of the user's starts
    a process or a thread, and swipedrag's threads are never switched in."""
    time.sleep(3)  # what the last action left behind: a delayed release, libinput's timers
    overruns = watch.overruns_since_start()
    procs_before = slice_processes(uid)
    before = switches(swipedrag)
    start = time.monotonic()
    time.sleep(IDLE_SECONDS)
    after = switches(swipedrag)
    procs_after = slice_processes(uid)
    started = watch.since(start, user_slice(uid))
    new = sorted(procs_after - procs_before)
    lost = watch.overruns_since_start() - overruns
    x_events = observer.since(start) if observer else []
    log(f"{what}: swipedrag's threads (voluntary, involuntary) {before} -> {after}; "
        f"{len(started)} process events in the user's slice")
    record(not started and not new and not lost,
           f"{what}: nothing of the user's starts a process or a thread over {IDLE_SECONDS} s",
           f"process events: {'; '.join(map(str, started[:20])) or 'none'}"
           f"{' ...' if len(started) > 20 else ''}; new in the user's slice: {describe(new)}; "
           f"events the kernel dropped: {lost}; {user_process_list(uid)}")
    total_before = sum(a + b for a, b in before.values())
    total_after = sum(a + b for a, b in after.values())
    record(bool(before) and before.keys() == after.keys() and total_before == total_after,
           f"{what}: swipedrag's threads do not run over {IDLE_SECONDS} s",
           f"context switches (voluntary, involuntary) per thread before {before}, after {after}: "
           f"{total_after - total_before} more; the X server saw {len(x_events)} pointer events meanwhile; "
           f"{user_process_list(uid)}")


def check_user_switch(user, other, session, swipedrag, pad, pad_node, watch, observer):
    """A second user logged in on tty2 is made the active session on seat0 and
    back, as a display manager's user switch does."""
    uid = user.pw_uid
    set_autologin(True, "tty2", OTHER)
    run("systemctl", "start", "getty@tty2.service")
    second = wait_for(lambda: session_of(OTHER, tty="tty2", active=False), 120)
    tool_before = children(swipedrag)
    log(f"second session {second}; swipedrag {swipedrag}'s children {describe(tool_before)}; "
        f"{pad_node} held by {describe(holders(pad_node))}")
    ended, took = None, 0.0
    if second:
        run("loginctl", "activate", second)
        switched = time.monotonic()
        # From here on the tool must end: timed at once, the other checks after.
        ended = wait_for(lambda: not any(alive(p) for p in tool_before) and not children(swipedrag), 10, step=0.02)
        took = time.monotonic() - switched
        wait_for(lambda: session_property(second, "Active") == "yes", 30, step=0.1)
    states = (f"session {session} Active={session_property(session, 'Active')}, "
              f"{second} Active={session_property(second, 'Active') if second else '-'}")
    log(f"after loginctl activate {second}: {states}")
    if not record(bool(second) and session_property(second, "Active") == "yes"
                  and session_property(session, "Active") == "no",
                  "loginctl activate makes the second user's session on tty2 the active one on seat0",
                  f"{states}; " + run("loginctl", "list-sessions").stdout):
        return
    record(can_open(pad_node, OTHER) and not can_open(pad_node, USER),
           "with the second user's session active, that user can open the clickpad and the first can not",
           run("getfacl", "-p", "--omit-header", pad_node).stdout)

    log(f"the libinput tool {'ended' if ended else 'still ran'} {took:.2f} s after loginctl activate returned")
    record(alive(swipedrag),
           "while another user's session is active, the first user's swipedrag still runs",
           f"swipedrag {swipedrag} has ended; {user_process_list(uid)}")
    held = holders(pad_node, uid)
    record(bool(tool_before) and bool(ended) and not held,
           "while another user's session is active, the first user's libinput tool has ended "
           "and none of the first user's processes holds the clickpad open",
           f"{took:.1f} s after the switch the tool was {'gone' if ended else 'still there'}; the tool before it "
           f"{describe(tool_before)}; swipedrag's children now {describe(children(swipedrag))}; "
           f"the user's processes with {pad_node} open: {describe(held)}; "
           f"{user_process_list(uid)}")
    seen = swipe(observer, pad)
    record(not seen["buttons"] and not seen["motions"],
           "while another user's session is active, a three-finger swipe gives no press and no motion on :0",
           f"{what_x_saw(seen)}; swipedrag's children {describe(children(swipedrag))}; "
           f"{pad_node} held by {describe(holders(pad_node))}")
    check_quiet("while another user's session is active", swipedrag, uid, watch, observer)

    run("loginctl", "activate", session)
    back = time.monotonic()
    tool = wait_for(lambda: [c for c in children(swipedrag) if c not in tool_before and pad_node in open_files(c)],
                    30, step=0.05)
    took = time.monotonic() - back
    log(f"back in {session} ({session_property(session, 'Active')}): swipedrag's children "
        f"{describe(children(swipedrag))} after {took:.2f} s")
    record(bool(tool) and alive(swipedrag),
           "back in the first user's session, swipedrag starts a new libinput tool of its own that opens the clickpad",
           f"after {took:.1f} s: swipedrag {swipedrag} {'runs' if alive(swipedrag) else 'has ended'}, its children "
           f"{describe(children(swipedrag))} (before the switch {describe(tool_before)}); {pad_node} held by "
           f"{describe(holders(pad_node))}; session {session} Active={session_property(session, 'Active')}")
    time.sleep(1)  # the tool reads the device from now on
    seen = swipe(observer, pad)
    record(dragged(seen), "back in the first user's session, a three-finger swipe drags on :0 again",
           f"{what_x_saw(seen)}; swipedrag's children {describe(children(swipedrag))}")

    set_autologin(False, "tty2")
    run("systemctl", "stop", "getty@tty2.service")
    run("loginctl", "terminate-session", second)
    wait_for(lambda: not session_of(OTHER, active=False), 30)


def check_x_server_replaced(user, swipedrag, watch):
    """The session's X server ends as a display manager ends it at logout, and
    the next X server (a greeter's, as root) takes :0 at once, as LightDM's
    does about 40 ms later. Returns that server's process."""
    uid = user.pw_uid
    servers = processes("Xvfb", uid)
    tool = children(swipedrag)
    log(f"the session's X server {describe(servers)}; swipedrag {swipedrag}, its tool {describe(tool)}")
    if not servers:
        record(False, "the session's X server runs", user_process_list(uid))
        return None
    server = servers[0]
    # The next server is forked before the stop and only waits for its exec:
    # a fork of this process alone took over 200 ms on a guest of 2 busy
    # cores, the time it takes is this test's own, and it is logged.
    successor = subprocess.Popen(["sh", "-c", "read _ && exec Xvfb :0 -screen 0 1280x1024x24 -nolisten tcp"],
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=open(os.path.join(out_dir, "xvfb-next.log"), "w"), start_new_session=True)
    os.kill(server, signal.SIGTERM)
    wait_for(lambda: not alive(server), 30, step=0.001)
    stopped = time.monotonic()
    successor.stdin.write(b"go\n")
    successor.stdin.close()
    started = wait_for(lambda: [e for e in watch.since(stopped) if e.kind == "exec" and e.pid == successor.pid], 30,
                       step=0.001)
    gap = (started[0].when if started else time.monotonic()) - stopped
    listening = wait_for(lambda: x_listening(0), 30, step=0.005)
    listening_after = time.monotonic() - stopped
    ended = wait_for(lambda: not alive(swipedrag) and not any(alive(t) for t in tool), 15, step=0.01)
    took = time.monotonic() - stopped
    log(f"the session's X server {server} stopped; the next one started {gap * 1000:.0f} ms later and listened "
        f"{listening_after:.2f} s after the stop; swipedrag and its tool "
        f"{'ended' if ended else 'still ran'} {took:.2f} s after the stop")
    record(bool(ended) and took <= END_LIMIT_S and bool(started) and bool(listening),
           f"when the session's X server ends and the next one takes :0 at once, swipedrag and its libinput "
           f"tool end within {END_LIMIT_S:.0f} s",
           f"the next server started {gap * 1000:.0f} ms after the session's had stopped and "
           f"{'listened' if listening else 'did not listen'} {listening_after:.2f} s after; "
           f"{took:.2f} s after the stop still there: {describe([p for p in [swipedrag] + tool if alive(p)])}; "
           f"{user_process_list(uid)}")

    # The X server's end is the session's end, no failure: swipedrag exits 0
    # (the kernel's exit event tells, since a unit that ended well may be
    # unloaded at once), says nothing, and the user manager marks no unit of
    # it failed.
    exits = wait_for(lambda: [e for e in watch.since(0) if e.kind == "exit" and e.pid == swipedrag], 10, step=0.1)
    wait_for(lambda: user_systemctl(uid, "is-active", UNIT).stdout.strip() not in ("active", "deactivating"), 10,
             step=0.1)
    journal = run("journalctl", "-b", "--no-pager", "-o", "cat", f"_UID={uid}").stdout.splitlines()
    said = [l for l in journal if l.startswith("swipedrag:")]
    lost = [l for l in said if "lost the connection" in l]
    unit_lines = [l for l in journal if l.startswith("app-swipedrag") or l.startswith("swipedrag.service")]
    failed_units = [l for l in unit_lines if "Failed with result" in l or "status=" in l and "status=0/" not in l]
    record(bool(exits) and exits[0].status == 0 and not lost and not failed_units,
           "when its X server ends, swipedrag exits with status 0 without a \"lost the connection\" line, and no "
           "unit of it is marked failed in the journal",
           f"swipedrag {swipedrag}: {exits[0].ending() if exits else 'no exit seen'}; swipedrag's lines in the "
           f"journal: {said[-5:] or 'none'}; its units' lines: {unit_lines[-5:] or 'none'}")

    # Nothing starts it again, although :0 is there.
    start = time.monotonic()
    seen = set()
    while time.monotonic() - start < 10:
        seen.update(processes("swipedrag", uid) + processes("swipedrag-session", uid))
        time.sleep(0.1)
    execs = [e for e in watch.since(start, user_slice(uid)) if e.kind == "exec" and "swipedrag" in (e.args + e.comm)]
    state = user_systemctl(uid, "is-active", UNIT).stdout.strip()
    record(not seen and not execs and state not in ("active", "activating", "reloading"),
           "with the next X server on :0, no swipedrag of the user runs or starts in the next 10 s",
           f"swipedrag processes seen: {describe(sorted(seen))}; started: {'; '.join(map(str, execs)) or 'none'}; "
           f"{UNIT} is {state}; {user_process_list(uid)}")
    return successor


def check_wayland(user, watch):
    """Started in a Wayland session (with an XWayland DISPLAY on a server that
    has no swipedrag), it declines: status 0, a message, no libinput tool."""
    for program, says in (("/usr/bin/swipedrag", True), ("/usr/bin/swipedrag-session", False)):
        before = processes("swipedrag", user.pw_uid)
        result, elapsed, tools, ran = start_as_user(user, program, watch, ["XDG_SESSION_TYPE=wayland"])
        left = [p for p in processes("swipedrag", user.pw_uid) if p not in before]
        said = result.stderr.strip()
        record(result.returncode == 0 and (not says or "wayland" in said.lower()) and not tools and not left
               and elapsed < 5,
               f"in a Wayland session {program} exits 0 at once{' with a message that says so' if says else ''} "
               f"and starts no libinput tool",
               f"status {result.returncode} after {elapsed:.1f} s, stderr {said!r}; tools it started: {tools or 'none'}; "
               f"it ran: {'; '.join(ran) or 'nothing of note'}; swipedrag processes it left {describe(left)}")


def check_user_without_login(watch):
    """A lingering user with no login, only its service manager running:
    systemd 256 and later list that manager as a session of class "manager"
    (seatless, no display, active), which is no login. Started on an X server
    of root's, swipedrag reads the touchpad as without logind: it starts its
    libinput tool and does not decline."""
    kiosk = pwd.getpwnam(KIOSK)
    run("loginctl", "enable-linger", KIOSK)
    manager_unit = f"user@{kiosk.pw_uid}.service"
    wait_for(lambda: run("systemctl", "is-active", manager_unit).stdout.strip() == "active", 120)
    listed = run("loginctl", "list-sessions", "--no-legend").stdout
    ids = [line.split()[0] for line in listed.splitlines() if len(line.split()) >= 3 and line.split()[2] == KIOSK]
    shown = "; ".join(
        run("loginctl", "show-session", i, "-p", "Id", "-p", "Class", "-p", "Type", "-p", "Seat", "-p", "Display",
            "-p", "Active", "-p", "State", "-p", "Remote").stdout.strip().replace("\n", " ") for i in ids)
    log(f"{manager_unit} is {run('systemctl', 'is-active', manager_unit).stdout.strip()}; "
        f"logind lists for {KIOSK}: {shown or 'no session'}; all sessions:\n{listed}")
    server = subprocess.Popen(["Xvfb", KIOSK_DISPLAY, "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: x_listening(KIOSK_DISPLAY_NUMBER), 60)
        open(STARTED_TOOLS, "w").close()
        os.chmod(STARTED_TOOLS, 0o666)
        env = ["env", "-i", f"PATH={RECORDING_BIN}:/usr/bin:/bin", f"DISPLAY={KIOSK_DISPLAY}",
               f"HOME={kiosk.pw_dir}", f"USER={KIOSK}", f"XDG_RUNTIME_DIR=/run/user/{kiosk.pw_uid}",
               "XDG_SESSION_TYPE=x11"]
        # It runs until the limit ends it (status 124), unless its tool ends
        # first: the user is not in the input group and may open no device.
        result = run(*env, "timeout", "8", "/usr/bin/swipedrag", user=KIOSK)
        tools = open(STARTED_TOOLS).read().strip().splitlines()
        log(f"swipedrag as {KIOSK} on {KIOSK_DISPLAY}: status {result.returncode}, "
            f"stderr {result.stderr.strip()!r}, tools {tools}")
        record(bool(tools) and "no login session" not in result.stderr and result.returncode in (0, 124),
               "a user with no login, only its service manager, reads the touchpad: swipedrag starts its tool",
               f"logind lists {shown or 'no session'}; status {result.returncode}, stderr "
               f"{result.stderr.strip()!r}; tools it started: {tools or 'none'}")
    finally:
        server.terminate()
        server.wait(timeout=30)
        run("loginctl", "disable-linger", KIOSK)


def read_early_pad():
    """The event node of the touchpad that run.sh made before the installation."""
    try:
        return open(os.path.join(out_dir, os.pardir, "early-pad")).read().strip() or None
    except OSError:
        return None


def main():
    user = pwd.getpwnam(USER)
    other = pwd.getpwnam(OTHER)
    uid = user.pw_uid
    groups = run("id", "-nG", USER).stdout.split()
    other_groups = run("id", "-nG", OTHER).stdout.split()
    log(f"{USER} is in the groups {groups}, {OTHER} in {other_groups}")
    record("input" not in groups and "input" not in other_groups, "the session's users are not in the input group",
           f"{USER}: {groups}, {OTHER}: {other_groups}")
    watch = procwatch.ProcWatch()
    install_recording_bin()

    pad = clickpad.create()
    wait_for(lambda: "ID_INPUT_TOUCHPAD=1" in run("udevadm", "info", "--query=property", pad.device.path).stdout, 60)
    run("udevadm", "settle", "--timeout=30")
    pad_node = pad.device.path
    keyboard_node = node_with("ID_INPUT_KEYBOARD")
    log(f"clickpad {pad_node}, keyboard {keyboard_node}")
    props = run("udevadm", "info", "--query=property", pad_node).stdout
    record(any(l.startswith(("TAGS=", "CURRENT_TAGS=")) and ":uaccess:" in l for l in props.splitlines()),
           "udev tags the clickpad uaccess (the package's rule)", props)
    # A touchpad plugged in before the package was installed: only postinst's
    # change event brings the rule to it.
    early_node = read_early_pad()
    early_props = run("udevadm", "info", "--query=property", early_node).stdout if early_node else ""
    record(any(l.startswith("CURRENT_TAGS=") and ":uaccess:" in l for l in early_props.splitlines()),
           "a touchpad there before the installation is tagged uaccess by the time apt returns",
           f"{early_node}: {early_props}")

    check_user_without_login(watch)

    session, swipedrag = log_in(USER, uid)
    if not record(session is not None and swipedrag is not None,
                  "the autologin session on seat0 starts swipedrag by itself",
                  f"session {session}, swipedrag {swipedrag}; {user_process_list(uid)}"):
        return
    record(can_open(pad_node, USER), "the user can open the clickpad's node",
           run("getfacl", "-p", pad_node).stdout)
    record(early_node is not None and can_open(early_node, USER),
           "the user can open the touchpad that was there before the installation",
           run("getfacl", "-p", str(early_node)).stdout)
    record(keyboard_node is not None and not can_open(keyboard_node, USER),
           "the user can not open the keyboard's node", f"{keyboard_node}: " + run("getfacl", "-p", str(keyboard_node)).stdout)

    # Started by the session mechanism, once, and nothing around it.
    time.sleep(5)
    cgroup = cgroup_of(swipedrag)
    parent = parent_of(swipedrag)
    manager = run("systemctl", "show", f"user@{uid}.service", "-p", "MainPID", "--value").stdout.strip()
    main_pid = user_systemctl(uid, "show", UNIT, "-p", "MainPID", "--value").stdout.strip()
    log(f"swipedrag {swipedrag}: cgroup {cgroup}; parent {parent} {command_of(parent)}; "
        f"the user manager {manager}; the unit's main process {main_pid}")
    record(cgroup.endswith("/" + UNIT) and str(parent) == manager and main_pid == str(swipedrag),
           "swipedrag is the main process of the autostart entry's unit, started by the user manager",
           f"cgroup {cgroup}, parent {parent} {command_of(parent)}, the user manager {manager}, "
           f"the unit's main process {main_pid or 'unknown'}")
    unit_procs = sorted(int(p) for p in (read(f"/sys/fs/cgroup{cgroup}/cgroup.procs") or "").split())
    tool = children(swipedrag)
    launchers = processes("swipedrag-session", uid)
    strangers = [p for p in unit_procs if p != swipedrag and p not in tool]
    record(len(tool) == 1 and unit_procs == sorted([swipedrag] + tool) and not launchers,
           "the unit holds swipedrag and its libinput tool and nothing else (no swipedrag-session, no sleep)",
           f"in {UNIT}: {describe(unit_procs)}; swipedrag's children {describe(tool)}; besides: {describe(strangers)}; "
           f"swipedrag-session processes {describe(launchers)}")
    locks = [f for f in glob.glob(f"/run/user/{uid}/*") + glob.glob("/tmp/*") if "swipedrag" in os.path.basename(f)]
    owner = selection_owner(":0")
    log(f"the owner of {SELECTION} on :0: {owner}; files named swipedrag: {locks}")
    record(not locks, "swipedrag keeps no lock file (in XDG_RUNTIME_DIR or /tmp)", f"found {locks}")
    record(isinstance(owner, int) and owner != 0, f"the X selection {SELECTION} of :0 has an owner while swipedrag runs",
           f"owner {owner}")

    # A second start in the same session, as a second autostart run would be:
    # it ends at once, says so, and starts neither a swipedrag nor a tool.
    for program in ("/usr/bin/swipedrag-session", "/usr/bin/swipedrag"):
        result, elapsed, tools, ran = start_as_user(user, program, watch)
        now_running = processes("swipedrag", uid)
        record(result.returncode == 0 and "one runs already" in result.stderr and elapsed < 5
               and now_running == [swipedrag] and not tools and children(swipedrag) == tool,
               f"a second start of {program} in the session exits 0 at once saying that one already runs, "
               "and starts no swipedrag and no libinput tool",
               f"status {result.returncode} after {elapsed:.1f} s, stderr {result.stderr.strip()!r}; tools it started: "
               f"{tools or 'none'}; it ran: {'; '.join(ran) or 'nothing of note'}; swipedrag processes now "
               f"{describe(now_running)}, the first one's children {describe(children(swipedrag))}")

    # A three-finger swipe drags on the session's X server.
    observer = xobserver.Observer(":0")
    time.sleep(0.5)
    seen = swipe(observer, pad)
    record(dragged(seen), "a three-finger swipe on the clickpad drags on the session's X server", what_x_saw(seen))

    # A still touchpad wakes nothing.
    check_quiet("with the touchpad still", swipedrag, uid, watch, observer)

    # A user switch and back.
    check_user_switch(user, other, session, swipedrag, pad, pad_node, watch, observer)

    # A display manager's logout: the session's X server ends, the next one
    # takes :0 at once.
    successor = check_x_server_replaced(user, swipedrag, watch)
    if successor:
        check_wayland(user, watch)
        successor.terminate()
        successor.wait(timeout=30)

    # The login session itself ends too; the user manager ends a few seconds
    # after the last session, as at a real logout.
    leftover = processes("swipedrag", uid)
    set_autologin(False)
    run("loginctl", "terminate-session", session)
    manager_unit = f"user@{uid}.service"
    wait_for(lambda: run("systemctl", "is-active", manager_unit).stdout.strip() != "active", 60)
    log(f"{manager_unit} is {run('systemctl', 'is-active', manager_unit).stdout.strip()}; "
        f"swipedrag processes before the logout {leftover}, now {processes('swipedrag', uid)}")

    # The next login has a swipedrag of its own, which stays.
    session, swipedrag = log_in(USER, uid, known=leftover)
    record(session is not None and swipedrag is not None, "the next login starts swipedrag again",
           f"session {session}, swipedrag {swipedrag}; {user_process_list(uid)}")
    if swipedrag:
        tool = wait_for(lambda: [c for c in children(swipedrag) if pad_node in open_files(c)], 60)
        time.sleep(3)
        record(alive(swipedrag) and bool(tool) and all(alive(t) for t in tool),
               "the next login's swipedrag stays, with a libinput tool that has the clickpad open",
               f"swipedrag {swipedrag} {'runs' if alive(swipedrag) else 'has ended'}, its children "
               f"{describe(children(swipedrag))}; {pad_node} held by {describe(holders(pad_node))}; "
               f"{user_process_list(uid)}")
    if not record(session is not None and can_open(pad_node, USER),
                  "the next login gives the user the clickpad again", f"session {session}"):
        return

    # apt remove takes the rule's effect away, in a session of the same user.
    removal = run("apt-get", "remove", "-y", "swipedrag")
    log(removal.stdout[-2000:] + removal.stderr[-2000:])
    run("udevadm", "settle", "--timeout=30")
    tags = [l for l in run("udevadm", "info", "--query=property", pad_node).stdout.splitlines()
            if l.startswith(("TAGS=", "CURRENT_TAGS="))]
    record(removal.returncode == 0 and not can_open(pad_node, USER),
           "after apt remove the user can no longer open the clickpad's node",
           f"apt status {removal.returncode}; udev now: {' '.join(tags) or 'no TAGS'}; "
           + run("getfacl", "-p", "--omit-header", pad_node).stdout)
    early_node = read_early_pad()
    record(early_node is not None and not can_open(early_node, USER),
           "after apt remove the user can no longer open the touchpad that was there before the installation",
           run("getfacl", "-p", "--omit-header", str(early_node)).stdout)
    left = [f for f in (RULE, AUTOSTART, "/usr/bin/swipedrag", "/usr/bin/swipedrag-session") if os.path.exists(f)]
    # The autostart entry is a conffile and stays until purge; its TryExec
    # names the launcher, which is gone, so no session runs it.
    record(left == [AUTOSTART], "apt remove leaves no rule or program behind, only the autostart entry (a conffile)",
           f"left: {left}")
    purge = run("apt-get", "purge", "-y", "swipedrag")
    record(purge.returncode == 0 and not os.path.exists(AUTOSTART), "apt purge removes the autostart entry",
           f"apt status {purge.returncode}; {AUTOSTART} {'is still there' if os.path.exists(AUTOSTART) else 'gone'}")

    # Logging out ends swipedrag and its libinput tool (the one that runs on
    # from before the removal).
    if swipedrag:
        tool = children(swipedrag)
        log(f"swipedrag {swipedrag}'s children: {describe(tool)}")
        set_autologin(False)
        run("loginctl", "terminate-session", session)
        gone = wait_for(lambda: not alive(swipedrag) and not any(alive(p) for p in tool), 90)
        record(bool(gone) and bool(tool), "logging out ends swipedrag and its libinput tool",
               f"still there: {describe([p for p in [swipedrag] + tool if alive(p)])} (tool {tool}); "
               f"{user_process_list(uid)}")


def dump(user):
    with open(os.path.join(out_dir, "journal.txt"), "w") as f:
        f.write(run("journalctl", "-b", "--no-pager", "-o", "short-monotonic", f"_UID={user.pw_uid}").stdout)
        f.write(run("journalctl", "-b", "--no-pager", "-o", "short-monotonic", "-u", "getty@tty1",
                    "-u", "getty@tty2", "-u", "systemd-logind").stdout)


try:
    main()
    # The checks ran to their end (some may have stopped early, after a
    # failure they recorded); check.py reports a run without this file.
    open(os.path.join(out_dir, "finished"), "w").close()
finally:
    dump(pwd.getpwnam(USER))
