#!/usr/bin/python3
# The session checks, in a guest booted with systemd: a user who is not in the
# input group is logged in on tty1 (seat0) by getty's autologin; the login
# shell starts an X server and a session target that brings up
# graphical-session.target and xdg-desktop-autostart.target, as GNOME's and
# KDE's session targets do, so that systemd's xdg-autostart generator runs
# the package's autostart entry. Nothing here starts swipedrag.
# Writes one "PASS what" or "FAIL what: why" line per check to OUT/results.txt.
#   session.py OUT_DIR
import glob
import os
import pwd
import subprocess
import sys
import time

import clickpad
import xobserver

USER = "desk"
GETTY_DROP_IN = "/etc/systemd/system/getty@tty1.service.d/autologin.conf"
RULE = "/usr/lib/udev/rules.d/70-swipedrag-touchpad.rules"
AUTOSTART = "/etc/xdg/autostart/swipedrag.desktop"

out_dir = sys.argv[1]
os.makedirs(out_dir, exist_ok=True)
results = open(os.path.join(out_dir, "results.txt"), "w", buffering=1)
diagnostics = open(os.path.join(out_dir, "diagnostics.txt"), "w", buffering=1)


def log(text):
    stamp = f"{time.monotonic():9.3f}"
    print(f"session: {stamp} {text}", flush=True)
    diagnostics.write(f"{stamp} {text}\n")


def record(ok, what, why=""):
    why = " / ".join(l.strip() for l in str(why).splitlines() if l.strip())  # one line per check
    results.write(f"PASS {what}\n" if ok else f"FAIL {what}: {why}\n")
    log(("ok: " if ok else "FAILED: ") + what + ("" if ok else f": {why}"))
    return ok


def run(*args, user=None):
    command = (["runuser", "-u", user, "--"] if user else []) + list(args)
    return subprocess.run(command, capture_output=True, text=True)


def wait_for(predicate, timeout, step=0.5):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


def processes(name, uid):
    """PIDs of the user's processes with that command name."""
    found = []
    for status in glob.glob("/proc/[0-9]*/status"):
        try:
            fields = dict(l.split(":\t", 1) for l in open(status).read().splitlines() if ":\t" in l)
        except OSError:
            continue
        if fields.get("Name", "").strip() == name[:15] and fields["Uid"].split()[0] == str(uid):
            found.append(int(status.split("/")[2]))
    return sorted(found)


def alive(pid):
    return os.path.exists(f"/proc/{pid}")


def children(pid):
    try:
        return [int(c) for c in open(f"/proc/{pid}/task/{pid}/children").read().split()]
    except OSError:
        return []


def can_open(node, user):
    return run("python3", "-c", "import os, sys; os.close(os.open(sys.argv[1], os.O_RDONLY))", node,
               user=user).returncode == 0


def session_of(user):
    out = run("loginctl", "list-sessions", "--no-legend").stdout
    for line in out.splitlines():
        words = line.split()
        if len(words) >= 3 and words[2] == user:
            active = run("loginctl", "show-session", words[0], "-p", "Active", "--value").stdout.strip()
            seat = run("loginctl", "show-session", words[0], "-p", "Seat", "--value").stdout.strip()
            if active == "yes" and seat == "seat0":
                return words[0]
    return None


def node_with(property_name):
    for node in sorted(glob.glob("/dev/input/event*")):
        props = run("udevadm", "info", "--query=property", node).stdout
        if f"{property_name}=1" in props.splitlines():
            return node
    return None


def set_autologin(on):
    if on:
        os.makedirs(os.path.dirname(GETTY_DROP_IN), exist_ok=True)
        with open(GETTY_DROP_IN, "w") as f:
            f.write(f"[Service]\nExecStart=\nExecStart=-/sbin/agetty --autologin {USER} --noclear %I $TERM\n")
    elif os.path.exists(GETTY_DROP_IN):
        os.remove(GETTY_DROP_IN)
    run("systemctl", "daemon-reload")


def log_in(user, uid):
    """Autologin on tty1; returns the session's id and its swipedrag's pid."""
    set_autologin(True)
    run("systemctl", "restart", "getty@tty1.service")
    session = wait_for(lambda: session_of(user), 120)
    if not session:
        log(run("loginctl", "list-sessions").stdout)
        return None, None
    log(f"session {session} of {user} is active on seat0")
    # The session's X server and its autostart entries; about a minute of
    # guest time under TCG.
    pids = wait_for(lambda: processes("swipedrag", uid), 240)
    return session, (pids[0] if pids else None)


def main():
    user = pwd.getpwnam(USER)
    groups = run("id", "-nG", USER).stdout.split()
    log(f"{USER} is in the groups {groups}")
    record("input" not in groups, f"the session's user is not in the input group", f"groups {groups}")

    pad = clickpad.create()
    wait_for(lambda: "ID_INPUT_TOUCHPAD=1" in run("udevadm", "info", "--query=property", pad.device.path).stdout, 60)
    run("udevadm", "settle", "--timeout=30")
    pad_node = pad.device.path
    keyboard_node = node_with("ID_INPUT_KEYBOARD")
    log(f"clickpad {pad_node}, keyboard {keyboard_node}")
    props = run("udevadm", "info", "--query=property", pad_node).stdout
    record(any(l.startswith(("TAGS=", "CURRENT_TAGS=")) and ":uaccess:" in l for l in props.splitlines()),
           "udev tags the clickpad uaccess (the package's rule)", props)

    session, swipedrag = log_in(USER, user.pw_uid)
    if not record(session is not None and swipedrag is not None,
                  "the autologin session on seat0 starts swipedrag by itself",
                  f"session {session}, swipedrag {swipedrag}"):
        dump(user)
        return
    record(can_open(pad_node, USER), "the user can open the clickpad's node",
           run("getfacl", "-p", pad_node).stdout)
    record(keyboard_node is not None and not can_open(keyboard_node, USER),
           "the user can not open the keyboard's node", f"{keyboard_node}: " + run("getfacl", "-p", str(keyboard_node)).stdout)

    # Started by the session mechanism, once.
    time.sleep(5)
    cgroup = open(f"/proc/{swipedrag}/cgroup").read().strip()
    parent = int(open(f"/proc/{swipedrag}/stat").read().rsplit(")", 1)[1].split()[1])
    parent_args = open(f"/proc/{parent}/cmdline").read().replace("\0", " ").strip()
    log(f"swipedrag {swipedrag}: cgroup {cgroup}; parent {parent} {parent_args}")
    record("app-swipedrag@autostart.service" in cgroup and "swipedrag-session" in parent_args,
           "swipedrag runs under the autostart entry's unit, started by swipedrag-session",
           f"cgroup {cgroup}, parent {parent_args}")
    # A second start in the same session, as a second autostart run would be,
    # must not give a second swipedrag.
    env = ["env", "DISPLAY=:0", f"XDG_RUNTIME_DIR=/run/user/{user.pw_uid}", "XDG_SESSION_TYPE=x11"]
    second = run(*env, "timeout", "20", "/usr/bin/swipedrag-session", user=USER)
    time.sleep(2)
    now_running = processes("swipedrag", user.pw_uid)
    record(second.returncode == 0 and now_running == [swipedrag],
           "swipedrag runs once in the session, and a second start adds none",
           f"second start: status {second.returncode} {second.stderr.strip()}; swipedrag processes {now_running}")

    # A three-finger swipe drags on the session's X server.
    observer = xobserver.Observer(":0")
    time.sleep(0.5)
    start = time.monotonic()
    marks = {}
    fingers = clickpad.Fingers(pad)
    steps = [("land", [(0, 30, 20), (1, 45, 20), (2, 60, 20)]), ("move", 60, [0, 1, 2], 0.3, 0.15),
             ("lift", [0, 1, 2]), ("pause", 1500)]
    clickpad.play(fingers, steps, lambda _: None, lambda what: marks.setdefault(what, time.monotonic()))
    seen = observer.since(start)
    buttons = [(e[2], e[1] / 1000.0) for e in seen if e[2] in ("press", "release") and e[5] == 1]
    motions = [e for e in seen if e[2] == "motion"]
    moved = (motions[-1][3] - motions[0][3], motions[-1][4] - motions[0][4]) if motions else (0, 0)
    lift = marks.get("lift 3", 0)
    ok = ([b[0] for b in buttons] == ["press", "release"] and moved[0] > 50 and moved[1] > 20
          and buttons[0][1] < motions[0][1] / 1000.0 + 0.001 and 0.55 <= buttons[1][1] - lift <= 1.5)
    record(ok, "a three-finger swipe on the clickpad drags on the session's X server",
           f"buttons {[(k, round(t - lift, 3)) for k, t in buttons]} (s after the lift), "
           f"{len(motions)} motions, moved by {moved}")

    # Logging out ends swipedrag and its libinput tool.
    tool = [c for c in children(swipedrag)]
    log(f"swipedrag {swipedrag}'s children: {tool}")
    set_autologin(False)
    run("loginctl", "terminate-session", session)
    gone = wait_for(lambda: not alive(swipedrag) and not any(alive(p) for p in tool), 90)
    record(bool(gone) and bool(tool), "logging out ends swipedrag and its libinput tool",
           f"still there: {[p for p in [swipedrag] + tool if alive(p)]} (tool pids {tool})")

    # The user manager ends a few seconds after the last session, as at a
    # real logout, where the session manager also stops the session target.
    manager = f"user@{user.pw_uid}.service"
    wait_for(lambda: run("systemctl", "is-active", manager).stdout.strip() != "active", 60)

    # apt remove takes the rule's effect away, in a session of the same user.
    session, swipedrag = log_in(USER, user.pw_uid)
    record(session is not None and swipedrag is not None, "the next login starts swipedrag again",
           f"session {session}, swipedrag {swipedrag}")
    if not record(session is not None and can_open(pad_node, USER),
                  "the next login gives the user the clickpad again", f"session {session}"):
        dump(user)
        return
    removal = run("apt-get", "remove", "-y", "swipedrag")
    log(removal.stdout[-2000:] + removal.stderr[-2000:])
    run("udevadm", "settle", "--timeout=30")
    tags = [l for l in run("udevadm", "info", "--query=property", pad_node).stdout.splitlines()
            if l.startswith(("TAGS=", "CURRENT_TAGS="))]
    record(removal.returncode == 0 and not can_open(pad_node, USER),
           "after apt remove the user can no longer open the clickpad's node",
           f"apt status {removal.returncode}; udev now: {' '.join(tags) or 'no TAGS'}; "
           + run("getfacl", "-p", "--omit-header", pad_node).stdout)
    left = [f for f in (RULE, AUTOSTART, "/usr/bin/swipedrag", "/usr/bin/swipedrag-session") if os.path.exists(f)]
    record(not left, "apt remove leaves no rule, autostart entry or program behind", f"left: {left}")
    dump(user)


def dump(user):
    with open(os.path.join(out_dir, "journal.txt"), "w") as f:
        f.write(run("journalctl", "-b", "--no-pager", "-o", "short-monotonic", f"_UID={user.pw_uid}").stdout)
        f.write(run("journalctl", "-b", "--no-pager", "-o", "short-monotonic", "-u", "getty@tty1",
                    "-u", "systemd-logind").stdout)


main()
