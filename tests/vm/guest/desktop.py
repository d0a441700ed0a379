#!/usr/bin/python3
# The desktop checks, in a guest with LightDM, Xorg (the modesetting driver on
# QEMU's standard VGA, the clickpad read by Xorg's own libinput driver) and
# Xfce's session manager and window manager: LightDM's autologin of "desk"
# into Xfce, whose session manager runs the package's autostart entry; a
# swipe, a still touchpad, drags in real applications (apps.py), a user
# switch to "visit" through LightDM and back,
# a logout through xfce4-session-logout, and the next login. Nothing here
# starts swipedrag.
# Writes one "PASS what" or "FAIL what: why" line per check to OUT/results.txt.
#   desktop.py OUT_DIR
import glob
import os
import pwd
import shutil
import sys
import threading
import time

import Xlib.display
from Xlib import X
from Xlib.ext import xtest

import apps
import check_command
import clickpad
import other_input
import probe
import procwatch
import xobserver
from probe import (alive, children, cgroup_of, command_of, describe, dragged, open_files, parent_of, processes, read,
                   run, session_property, swipe, switches, user_process_list, user_slice, wait_for, what_x_saw)

USER = "desk"
# The second user on the seat, for the user switch.
OTHER = "visit"
SEAT_PATH = "/org/freedesktop/DisplayManager/Seat0"
# A still touchpad is watched this long for the package's processes running.
IDLE_SECONDS = 30
# swipedrag and its tool must be gone this long after the session's X server.
END_LIMIT_S = 2.0
# LightDM and Xfce under TCG: the session is up about a minute after the
# start on 4 vCPUs, later on 2.
LOGIN_S = 300

out_dir = sys.argv[1]
log, record = probe.results_in(out_dir, "desktop")


# --- the sessions ------------------------------------------------------------------
class Session:
    """A user's graphical session: logind's id, its X display and the
    environment of its window manager, which has what a program of the
    session has (DISPLAY, XAUTHORITY, the session bus, XDG_SEAT_PATH)."""

    def __init__(self, user, sid, env):
        self.user = user
        self.id = sid
        self.env = env
        self.display = env.get("DISPLAY", "")

    def run(self, *args):
        keep = ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_SEAT_PATH", "XDG_SESSION_PATH",
                "XDG_RUNTIME_DIR", "HOME", "USER", "PATH")
        env = [f"{k}={self.env[k]}" for k in keep if k in self.env]
        return run("env", "-i", *env, *args, user=self.user.pw_name)

    def xauthority(self):
        return self.env.get("XAUTHORITY", os.path.join(self.user.pw_dir, ".Xauthority"))

    def observer(self):
        os.environ["XAUTHORITY"] = self.xauthority()
        # Raw events: the input the server takes from its devices, whichever
        # client then gets the pointer events, and no part in their grabs.
        return xobserver.Observer(self.display, raw=True)


def environ_of(pid):
    text = read(f"/proc/{pid}/environ") or ""
    return dict(item.split("=", 1) for item in text.split("\0") if "=" in item)


def graphical_session(user, known=()):
    """The user's active session on seat0 with its window manager up (one
    that is not among the known ids), or None."""
    out = run("loginctl", "list-sessions", "--no-legend").stdout
    for line in out.splitlines():
        words = line.split()
        if len(words) < 3 or words[2] != user.pw_name or words[0] in known:
            continue
        if session_property(words[0], "Seat") != "seat0" or session_property(words[0], "Active") != "yes":
            continue
        for wm in processes("xfwm4", user.pw_uid):
            env = environ_of(wm)
            if env.get("XDG_SESSION_ID") == words[0] and env.get("DISPLAY"):
                return Session(user, words[0], env)
    return None


def x_server(display):
    """The PID of root's Xorg for that display."""
    for pid in processes("Xorg", 0):
        if display in (read(f"/proc/{pid}/cmdline") or "").split("\0"):
            return pid
    return None


def descendants(pid):
    found = []
    for child in children(pid):
        found += [child] + descendants(child)
    return found


def package_processes(swipedrag):
    """swipedrag and what it started: its libinput tool."""
    return [swipedrag] + descendants(swipedrag)


def warp(session, x, y):
    """Puts the pointer where a swipe has room to move it."""
    os.environ["XAUTHORITY"] = session.env.get("XAUTHORITY", "")
    d = Xlib.display.Display(session.display)
    d.screen().root.warp_pointer(x, y)
    d.sync()
    d.close()


def swipe_on(pad, observers):
    """A three-finger swipe; what each X server saw of it."""
    start = time.monotonic()
    seen_by = {}
    seen = swipe(observers[0][1], pad)
    for name, observer in observers[1:]:
        events = observer.since(start)
        seen_by[name] = {"buttons": [(e[2], e[1] / 1000.0) for e in events if e[2] in ("press", "release")],
                         "motions": [e for e in events if e[2] == "motion"], "moved": (0, 0), "lift": seen["lift"]}
    seen_by[observers[0][0]] = seen
    return seen_by


def nothing(seen):
    return not seen["buttons"] and not seen["motions"]


def saw(seen_by):
    return "; ".join(f"{name}: {what_x_saw(seen)}" for name, seen in seen_by.items())


def execs_of(watch, start, uid, comm):
    return [e for e in watch.since(start, user_slice(uid)) if e.kind == "exec" and e.comm == comm]


def exit_of(watch, pid, start):
    found = [e for e in watch.since(start) if e.kind == "exit" and e.pid == pid]
    return found[0] if found else None


# --- the checks ------------------------------------------------------------------------
def log_in(user, watch, how, known=()):
    """Starts or restarts LightDM, whose autologin logs the user into Xfce.
    Returns the session and its swipedrag (or None, None)."""
    uid = user.pw_uid
    start = time.monotonic()
    run("systemctl", how, "lightdm.service")
    session = wait_for(lambda: graphical_session(user, known), LOGIN_S)
    swipedrag = wait_for(lambda: [p for p in processes("swipedrag", uid)
                                  if environ_of(p).get("XDG_SESSION_ID") == session.id], 120) if session else None
    took = time.monotonic() - start
    log(f"systemctl {how} lightdm: session {session.id if session else None} on "
        f"{session.display if session else '-'}, swipedrag {swipedrag} after {took:.0f} s")
    if not record(bool(session and swipedrag),
                  f"after systemctl {how} lightdm, its autologin session of {user.pw_name} starts swipedrag",
                  f"session {session.id if session else 'none'}, swipedrag {swipedrag} after {took:.0f} s; "
                  f"{run('loginctl', 'list-sessions').stdout}; {user_process_list(uid)}"):
        return None, None
    swipedrag = swipedrag[0]
    # Whatever else the session starts comes in its first seconds.
    time.sleep(8)
    manager = parent_of(swipedrag)
    running = processes("swipedrag", uid)
    started = execs_of(watch, start, uid, "swipedrag")
    launchers = execs_of(watch, start, uid, "swipedrag-sessi")
    log(f"swipedrag {swipedrag}: parent {manager} {command_of(manager)}, cgroup {cgroup_of(swipedrag)}; "
        f"execs of swipedrag {len(started)}, of swipedrag-session {len(launchers)}")
    record(running == [swipedrag] and os.path.basename(command_of(manager).split()[0]) == "xfce4-session"
           and environ_of(swipedrag).get("XDG_SESSION_ID") == session.id
           and cgroup_of(swipedrag).endswith(f"/session-{session.id}.scope") and len(started) == 1
           and len(launchers) == 1,
           f"{user.pw_name}'s swipedrag runs once, started through swipedrag-session by Xfce's session manager "
           "in the login session",
           f"running {describe(running)}; parent {manager} {command_of(manager)}; its XDG_SESSION_ID "
           f"{environ_of(swipedrag).get('XDG_SESSION_ID')} (the session {session.id}); cgroup "
           f"{cgroup_of(swipedrag)}; execs of swipedrag: {'; '.join(map(str, started)) or 'none'}; "
           f"of swipedrag-session: {'; '.join(map(str, launchers)) or 'none'}")
    # The checks after this one follow the swipedrag that stayed.
    return session, (running[0] if len(running) == 1 else swipedrag)


def tool_on(swipedrag, pad_node, timeout=60):
    return wait_for(lambda: [c for c in descendants(swipedrag) if pad_node in open_files(c)], timeout, step=0.05)


def io_of(pid):
    """What /proc/PID/io counts: bytes and calls of read and write."""
    text = read(f"/proc/{pid}/io") or ""
    fields = dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)
    return {k: int(fields[k]) for k in ("rchar", "wchar", "syscr", "syscw") if k in fields}


def io_since(before, pids):
    """What each process read and wrote since the counts in before."""
    moved = []
    for pid in pids:
        now = io_of(pid)
        moved.append(f"{pid} {command_of(pid)} read {now.get('rchar', 0) - before.get(pid, {}).get('rchar', 0)} B in "
                     f"{now.get('syscr', 0) - before.get(pid, {}).get('syscr', 0)} calls, wrote "
                     f"{now.get('wchar', 0) - before.get(pid, {}).get('wchar', 0)} B in "
                     f"{now.get('syscw', 0) - before.get(pid, {}).get('syscw', 0)} calls")
    return "; ".join(moved)


def pointer_of(session):
    """Where the session's X server has its pointer, and its button mask."""
    os.environ["XAUTHORITY"] = session.env.get("XAUTHORITY", "")
    d = Xlib.display.Display(session.display)
    pointer = d.screen().root.query_pointer()
    d.close()
    return f"({pointer.root_x}, {pointer.root_y}), button mask {pointer.mask:#x}"


def fake_motion(session):
    """An XTest motion, as swipedrag sends one."""
    os.environ["XAUTHORITY"] = session.env.get("XAUTHORITY", "")
    d = Xlib.display.Display(session.display)
    xtest.fake_input(d, X.MotionNotify, True, x=40, y=40)
    d.sync()
    d.close()


def stall_report(session, swipedrag, observer):
    """After a swipe that did not drag: whether the session's X server still
    answers another client's warp and takes an XTest motion, and where
    swipedrag's threads and its tool wait, so that a stalled server tells
    itself apart from a stuck program."""
    warper = threading.Thread(target=warp, args=(session, 300, 300), daemon=True)
    warper.start()
    warper.join(5)
    if warper.is_alive():
        server = "another client's warp was not answered within 5 s"
    else:
        start = time.monotonic()
        fake_motion(session)
        time.sleep(0.5)
        server = (f"another client's warp went through, and after an XTest motion by (40, 40) from (300, 300) the "
                  f"pointer is at {pointer_of(session)}, with {len(observer.since(start))} events seen of it")
    threads = []
    for pid in package_processes(swipedrag):
        for task in sorted(os.listdir(f"/proc/{pid}/task")) if os.path.isdir(f"/proc/{pid}/task") else []:
            threads.append(f"{pid}/{task} {(read(f'/proc/{pid}/task/{task}/comm') or '').strip()}"
                           + f" in {(read(f'/proc/{pid}/task/{task}/wchan') or '?').strip()}")
    return f"afterwards {server}; threads waiting: {'; '.join(threads) or 'none'}"


def left_over_clients(sessions, limit_s=30.0):
    """This process's clients that the X servers of `sessions` still list
    before new observers open, once closed ones had up to limit_s to go:
    {display: {client id}} of those that did not."""
    deadline = time.monotonic() + limit_s
    while True:
        left = {s.display: ids for s in sessions
                if (ids := xobserver.clients_of_this_process(s.display, s.xauthority()))}
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.2)


def close_observers(what, observers, stale):
    """Closes the observers and checks that each has stopped being a client
    of its X server: one that stays keeps its event selections there, and an
    earlier one that selected button presses took the implicit grab of the
    next press from the live one."""
    for observer in observers:
        observer.close()
    kept = [f"{o.name} client {o.client:#x}" for o in observers if o.still_a_client]
    record(not kept and not stale, f"{what}: the observers are no longer clients of their X servers once closed",
           (f"still clients after close(): {', '.join(kept)}; " if kept else "")
           + (f"this process's clients left before they opened: {stale}" if stale else ""))


def check_drag(what, session, swipedrag, pad, pad_node, others=()):
    """A swipe drags on the session's X server and reaches none of the others."""
    tool = tool_on(swipedrag, pad_node)
    time.sleep(1)  # the tool reads the device from now on
    warp(session, 100, 100)
    stale = left_over_clients([session, *others])
    observers = [(session.display, session.observer())] + [(s.display, s.observer()) for s in others]
    time.sleep(0.5)
    # What swipedrag's tool read from the clickpad and wrote, and what
    # swipedrag read of it and wrote to the X server: a short count on one
    # side tells where a drag that did not arrive was lost.
    counted = package_processes(swipedrag)
    io_before = {p: io_of(p) for p in counted}
    seen_by = swipe_on(pad, observers)
    io_during = io_since(io_before, counted)
    passed = bool(tool) and dragged(seen_by[session.display]) and all(nothing(seen_by[s.display]) for s in others)
    record(passed,
           f"{what}: a three-finger swipe drags on {session.user.pw_name}'s X server {session.display}"
           + (f" and reaches no other ({', '.join(s.display for s in others)})" if others else ""),
           f"{saw(seen_by)}; swipedrag's tool on the clickpad: {describe(tool or [])}; over the swipe {io_during}"
           + ("" if passed else f"; the pointer is at {pointer_of(session)}; "
              + stall_report(session, swipedrag, observers[0][1])))
    close_observers(what, [observer for _, observer in observers], stale)
    return seen_by


def check_quiet(session, swipedrag, watch):
    """With the touchpad still, no thread of the package's processes runs."""
    time.sleep(3)  # the last swipe's delayed release, libinput's timers
    stale = left_over_clients([session])
    procs = package_processes(swipedrag)
    before = {p: switches(p) for p in procs}
    start = time.monotonic()
    observer = session.observer()
    time.sleep(IDLE_SECONDS)
    after = {p: switches(p) for p in procs}
    moved = {p: sum(a + b for a, b in after[p].values()) - sum(a + b for a, b in before[p].values()) for p in procs}
    forks = [e for e in watch.since(start) if e.kind in ("process", "thread") and e.parent in procs]
    x_events = observer.since(start)
    close_observers("with the touchpad still", [observer], stale)
    log(f"still touchpad: context switches per process {moved}; {describe(procs)}")
    record(len(procs) >= 2 and all(before[p] and before[p].keys() == after[p].keys() for p in procs)
           and not any(moved.values()) and not forks and package_processes(swipedrag) == procs,
           f"with the touchpad still, swipedrag and its libinput tool have 0 context switches over {IDLE_SECONDS} s",
           f"context switches (voluntary + involuntary, all threads) per process: "
           f"{ {f'{p} {command_of(p)}': n for p, n in moved.items()} }; per thread before {before}, after {after}; "
           f"forks: {'; '.join(map(str, forks)) or 'none'}; the X server saw {len(x_events)} pointer events")


def check_user_switch(first, swipedrag, pad, pad_node, watch):
    """LightDM's user switch, as a user starts it from the session (a panel's
    "switch user" runs dm-tool or its D-Bus call): a second X server with the
    other user's Xfce session on another VT, made the active one, and back."""
    other = pwd.getpwnam(OTHER)
    tool_before = descendants(swipedrag)
    start = time.monotonic()
    asked = first.run("dm-tool", "switch-to-user", OTHER, "xfce")
    log(f"dm-tool switch-to-user {OTHER}: status {asked.returncode} {asked.stderr.strip()}")
    second = wait_for(lambda: graphical_session(other), LOGIN_S)
    theirs = wait_for(lambda: [p for p in processes("swipedrag", other.pw_uid)
                               if environ_of(p).get("XDG_SESSION_ID") == second.id], 120) if second else None
    log(f"{OTHER}'s session {second.id if second else None} on {second.display if second else '-'} after "
        f"{time.monotonic() - start:.0f} s; their swipedrag {theirs}")
    if not record(bool(second) and bool(theirs) and session_property(first.id, "Active") == "no",
                  f"LightDM's switch to {OTHER} makes their Xfce session, with a swipedrag of its own, the active one",
                  f"dm-tool status {asked.returncode} {asked.stderr.strip()!r}; {first.id} Active="
                  f"{session_property(first.id, 'Active')}; {run('loginctl', 'list-sessions').stdout}; "
                  f"{user_process_list(other.pw_uid)}"):
        return
    gone = [e for e in watch.since(start) if e.kind == "exit" and e.pid in tool_before]
    record(alive(swipedrag) and bool(tool_before) and len(gone) == len(tool_before) and not descendants(swipedrag),
           f"with {OTHER}'s session active, {USER}'s swipedrag runs on and its libinput tool has ended",
           f"swipedrag {swipedrag} {'runs' if alive(swipedrag) else 'has ended'}; its tool before {describe(tool_before)}, "
           f"ended: {'; '.join(map(str, gone)) or 'none'}; its children now {describe(descendants(swipedrag))}")
    check_drag(f"with {OTHER}'s session active", second, theirs[0], pad, pad_node, others=[first])

    back = time.monotonic()
    asked = second.run("dm-tool", "switch-to-user", USER, "xfce")
    active = wait_for(lambda: session_property(first.id, "Active") == "yes", 120, step=0.1)
    tool = tool_on(swipedrag, pad_node, 60)
    log(f"dm-tool switch-to-user {USER}: status {asked.returncode}; {first.id} active after "
        f"{time.monotonic() - back:.1f} s, swipedrag's tool {tool}")
    record(bool(active) and bool(tool) and not [t for t in tool if t in tool_before],
           f"back in {USER}'s session, swipedrag starts a new libinput tool that opens the clickpad",
           f"dm-tool status {asked.returncode} {asked.stderr.strip()!r}; {first.id} Active="
           f"{session_property(first.id, 'Active')}; swipedrag's children {describe(descendants(swipedrag))}")
    check_drag(f"back in {USER}'s session", first, swipedrag, pad, pad_node, others=[second])
    check_command.in_inactive_session(second, log, record)
    run("loginctl", "terminate-session", second.id)
    wait_for(lambda: not processes("xfwm4", other.pw_uid), 60)


def check_logout(session, swipedrag, watch):
    """xfce4-session-logout, as the session's menu runs it: swipedrag and its
    tool end with the session's X server, with status 0 and no word in
    ~/.xsession-errors, and LightDM puts its greeter on the display."""
    uid = session.user.pw_uid
    server = x_server(session.display)
    procs = [p for s in processes("swipedrag", uid) for p in package_processes(s)]
    start = time.monotonic()
    if not record(bool(server) and procs[:1] == [swipedrag] and len(procs) >= 2,
                  "before the logout, the session's X server, swipedrag and its libinput tool run",
                  f"the X server of {session.display}: {server}; the package's processes {describe(procs)}"):
        return
    asked = session.run("xfce4-session-logout", "--logout", "--fast")
    log(f"xfce4-session-logout: status {asked.returncode} {asked.stderr.strip()}; the X server {server}, "
        f"the package's processes {describe(procs)}")
    ended = wait_for(lambda: [exit_of(watch, p, start) for p in [server] + procs]
                     if all(exit_of(watch, p, start) for p in [server] + procs) else None, 120, step=0.1)
    greeter = wait_for(lambda: [p for p in processes("Xorg", 0) if p != server
                                and session.display in (read(f"/proc/{p}/cmdline") or "").split("\0")], 60)
    if not ended:
        found = [exit_of(watch, p, start) for p in [server] + procs]
        record(False, "after xfce4-session-logout, the session's X server, swipedrag and its tool end",
               f"ended: {'; '.join(str(e) for e in found if e) or 'none'}; {user_process_list(uid)}")
        return
    server_end, swipedrag_end = ended[0], ended[1]
    last = max(e.when for e in ended[1:])
    log(f"after the logout command: the X server ended at +{server_end.when - start:.2f} s, the package's processes "
        f"at +{last - start:.2f} s; the greeter's X server {describe(greeter or [])}")
    record(last - server_end.when <= END_LIMIT_S,
           f"after the logout, swipedrag and its libinput tool are gone within {END_LIMIT_S:.0f} s of the "
           "session's X server",
           f"the X server ended {server_end.when - start:.2f} s after xfce4-session-logout, the last of "
           f"{describe(procs)} {last - start:.2f} s after it: {'; '.join(map(str, ended))}")
    errors_file = os.path.join(session.user.pw_dir, ".xsession-errors")
    errors = (read(errors_file) or "").splitlines()
    said = [l for l in errors if l.startswith("swipedrag")]
    record(swipedrag_end.status == 0 and bool(errors) and not [l for l in said if "lost the connection" in l],
           "at the logout swipedrag exits with status 0 and writes no \"lost the connection\" line to "
           "~/.xsession-errors",
           f"swipedrag {swipedrag}: {swipedrag_end.ending()}; {errors_file}: {len(errors)} lines, swipedrag's: "
           f"{said[-5:] or 'none'}")
    record(bool(greeter), f"after the logout LightDM starts its greeter's X server on {session.display}",
           f"Xorg processes: {describe(processes('Xorg', 0))}")


def other_devices(session):
    """A uinput keyboard and mouse that the session's Xorg reads, or None."""
    keyboard, mouse = other_input.create_devices()
    names = [other_input.KEYBOARD, other_input.MOUSE]
    if not record(bool(wait_for(lambda: other_input.xorg_reads(session.display, names), 60)),
                  "Xorg reads the uinput keyboard and mouse through its libinput driver",
                  "Xorg's log: " + "; ".join(l for l in (read(f"/var/log/Xorg.{session.display.lstrip(':')}.log")
                                                         or "").splitlines() if "swipedrag-vm" in l)[-1500:]):
        keyboard.close()
        mouse.close()
        return None
    time.sleep(1)
    return keyboard, mouse


def check_other_input(session, swipedrag, pad):
    """A key, the other mouse's motion and its click during a drag and after
    the lift end it at once; with no drag they wake swipedrag not at all.
    The devices go again afterwards, so that the later checks find the
    desktop as before."""
    devices = other_devices(session)
    if not devices:
        return
    keyboard, mouse = devices
    try:
        warp(session, 100, 100)
        other_input.check_during_drags(session, pad, keyboard, mouse, record, log)
        other_input.check_no_drag_no_wake(session, swipedrag, descendants(swipedrag), keyboard, mouse, record, log)
    finally:
        keyboard.close()
        mouse.close()


def check_input_group(user, watch, pad, known):
    """The user in the input group, logged in again: the tool reads the
    keyboard as well, and a key still releases once."""
    run("usermod", "-aG", "input", user.pw_name)
    session, swipedrag = log_in(user, watch, "restart", known=known)
    if not session:
        return
    devices = other_devices(session)
    if not devices:
        return
    keyboard, mouse = devices
    try:
        tool = tool_on(swipedrag, keyboard.device.path, 60)
        if record(bool(tool), "in the input group, swipedrag's libinput tool opens the uinput keyboard too",
                  f"swipedrag's children {describe(descendants(swipedrag))}"):
            time.sleep(1)
            warp(session, 100, 100)
            other_input.check_input_group_once(session, pad, keyboard, record, log)
    finally:
        keyboard.close()
        mouse.close()


def dump():
    with open(os.path.join(out_dir, "journal.txt"), "w") as f:
        f.write(run("journalctl", "-b", "--no-pager", "-o", "short-monotonic").stdout)
    for path in glob.glob("/var/log/lightdm/*") + glob.glob("/var/log/Xorg.*.log*") + \
            glob.glob("/home/*/.xsession-errors*"):
        try:
            shutil.copy(path, os.path.join(out_dir, path.strip("/").replace("/", "_")))
        except OSError:
            pass


def main():
    user = pwd.getpwnam(USER)
    groups = run("id", "-nG", USER).stdout.split() + run("id", "-nG", OTHER).stdout.split()
    record("input" not in groups, "the desktop's users are not in the input group", f"groups {groups}")
    watch = procwatch.ProcWatch()
    pad = clickpad.create()
    wait_for(lambda: "ID_INPUT_TOUCHPAD=1" in run("udevadm", "info", "--query=property", pad.device.path).stdout, 60)
    run("udevadm", "settle", "--timeout=30")
    pad_node = pad.device.path

    session, swipedrag = log_in(user, watch, "start")
    if not session:
        return
    xorg_log = read(f"/var/log/Xorg.{session.display.lstrip(':')}.log") or ""
    record("modeset(0)" in xorg_log and f"Using input driver 'libinput' for '{clickpad.NAME}'" in xorg_log,
           "Xorg drives the display with the modesetting driver and reads the clickpad through its libinput driver",
           "Xorg's log: " + "; ".join(l for l in xorg_log.splitlines() if "modeset" in l or clickpad.NAME in l)[-1500:])
    check_drag("in LightDM's autologin session", session, swipedrag, pad, pad_node)
    check_command.in_working_session(session, swipedrag, out_dir, log, record)
    check_quiet(session, swipedrag, watch)
    check_other_input(session, swipedrag, pad)
    apps.check_applications(session, pad, record, log)
    check_user_switch(session, swipedrag, pad, pad_node, watch)
    check_logout(session, swipedrag, watch)

    # The next login: LightDM's autologin again, as at its restart.
    again, theirs = log_in(user, watch, "restart", known=(session.id,))
    if again:
        record(theirs != swipedrag and not alive(swipedrag) and again.id != session.id,
               "the next login has a swipedrag of its own",
               f"session {again.id} (before {session.id}), swipedrag {theirs} (before {swipedrag})")
        check_drag("in the next login", again, theirs, pad, pad_node)
        check_command.after_reinstall(again, theirs, log, record)
        check_input_group(user, watch, pad, known=(session.id, again.id))
    check_command.on_second_seat(OTHER, log, record)


try:
    main()
    # The checks ran to their end (some may have stopped early, after a
    # failure they recorded); check.py reports a run without this file.
    open(os.path.join(out_dir, "finished"), "w").close()
finally:
    dump()
