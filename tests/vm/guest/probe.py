# What the guest checks look at, shared by the simulated session
# (session.py) and the desktop (desktop.py): commands, the processes in
# /proc, logind's sessions, the X servers' sockets, and a three-finger swipe
# on the clickpad with what an X server saw of it.
import glob
import os
import subprocess
import time

import clickpad


def results_in(out_dir, name):
    """The log and record functions of a group of checks: record writes one
    "PASS what" or "FAIL what: why" line per check to OUT_DIR/results.txt, log
    a timed line to the console and OUT_DIR/diagnostics.txt."""
    os.makedirs(out_dir, exist_ok=True)
    results = open(os.path.join(out_dir, "results.txt"), "w", buffering=1)
    diagnostics = open(os.path.join(out_dir, "diagnostics.txt"), "w", buffering=1)

    def log(text):
        stamp = f"{time.monotonic():9.3f}"
        print(f"{name}: {stamp} {text}", flush=True)
        diagnostics.write(f"{stamp} {text}\n")

    def record(ok, what, why=""):
        why = " / ".join(l.strip() for l in str(why).splitlines() if l.strip())  # one line per check
        results.write(f"PASS {what}\n" if ok else f"FAIL {what}: {why}\n")
        log(("ok: " if ok else "FAILED: ") + what + ("" if ok else f": {why}"))
        return ok

    return log, record


def run(*args, user=None):
    command = (["runuser", "-u", user, "--"] if user else []) + list(args)
    try:
        return subprocess.run(command, capture_output=True, text=True)
    except FileNotFoundError:
        # A program the package should have brought (getfacl, say): what
        # depends on it fails as a check, and the run goes on.
        return subprocess.CompletedProcess(command, 127, "", f"{command[0]}: not installed")


def wait_for(predicate, timeout, step=0.5):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


# --- processes ------------------------------------------------------------------
def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def status_of(pid):
    text = read(f"/proc/{pid}/status") or ""
    return dict(l.split(":\t", 1) for l in text.splitlines() if ":\t" in l)


def processes(name, uid):
    """PIDs of the user's processes with that command name (zombies aside)."""
    found = []
    for path in glob.glob("/proc/[0-9]*/status"):
        fields = status_of(path.split("/")[2])
        if (fields.get("Name", "").strip() == name[:15] and fields.get("Uid", "").split()[:1] == [str(uid)]
                and not fields.get("State", "").startswith("Z")):
            found.append(int(path.split("/")[2]))
    return sorted(found)


def alive(pid):
    """Running: neither gone nor a zombie that nobody has reaped yet."""
    state = status_of(pid).get("State", "")
    return bool(state) and not state.startswith(("Z", "X"))


def children(pid):
    try:
        return [int(c) for c in open(f"/proc/{pid}/task/{pid}/children").read().split()]
    except OSError:
        return []


def parent_of(pid):
    try:
        return int(open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def command_of(pid):
    args = (read(f"/proc/{pid}/cmdline") or "").replace("\0", " ").strip()
    return args or f"[{(read(f'/proc/{pid}/comm') or '?').strip()}]"


def cgroup_of(pid):
    for line in (read(f"/proc/{pid}/cgroup") or "").splitlines():
        if line.startswith("0::"):
            return line[3:]
    return ""


def user_slice(uid):
    return f"/user.slice/user-{uid}.slice/"


def slice_processes(uid):
    """The PIDs in the user's slice: the sessions' scopes and the user manager
    with its units. The test's own commands (runuser) stay in its unit."""
    found = set()
    for procs in glob.glob(f"/sys/fs/cgroup{user_slice(uid)}**/cgroup.procs", recursive=True):
        found.update(int(p) for p in (read(procs) or "").split())
    return found


def user_process_list(uid):
    """What runs as the user, one "pid ppid command (cgroup)" entry each, for
    the failure messages."""
    entries = []
    for path in sorted(glob.glob("/proc/[0-9]*/status"), key=lambda p: int(p.split("/")[2])):
        pid = int(path.split("/")[2])
        fields = status_of(pid)
        if fields.get("Uid", "").split()[:1] == [str(uid)]:
            state = " (zombie)" if fields.get("State", "").startswith("Z") else ""
            entries.append(f"{pid} ppid {parent_of(pid)} {command_of(pid)}{state} "
                           f"in {cgroup_of(pid).rsplit('/', 1)[-1]}")
    return "the user's processes: " + ("; ".join(entries) or "none")


def describe(pids):
    return ", ".join(f"{p} {command_of(p)}" for p in pids) or "none"


def switches(pid):
    """Voluntary and involuntary context switches of each of the process's
    threads."""
    counts = {}
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        fields = dict(l.split(":\t", 1) for l in (read(status) or "").splitlines() if ":\t" in l)
        if "voluntary_ctxt_switches" in fields:
            counts[int(status.split("/")[4])] = (int(fields["voluntary_ctxt_switches"]),
                                                 int(fields["nonvoluntary_ctxt_switches"]))
    return counts


def open_files(pid):
    """What the process's descriptors point at; one that closes meanwhile
    is left out."""
    targets = []
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return targets
    for fd in fds:
        try:
            targets.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    return targets


def holders(node, uid=None):
    """The processes (of that user, or of anyone) with the node open."""
    found = []
    for fd_dir in glob.glob("/proc/[0-9]*/fd"):
        pid = int(fd_dir.split("/")[2])
        if uid is not None and status_of(pid).get("Uid", "").split()[:1] != [str(uid)]:
            continue
        if node in open_files(pid):
            found.append(pid)
    return sorted(found)


# --- logins ----------------------------------------------------------------------
def can_open(node, user):
    return run("python3", "-c", "import os, sys; os.close(os.open(sys.argv[1], os.O_RDONLY))", node,
               user=user).returncode == 0


def session_property(session, name):
    return run("loginctl", "show-session", session, "-p", name, "--value").stdout.strip()


def session_of(user, tty=None, active=True):
    """The user's session on seat0 (on that tty), active or any."""
    out = run("loginctl", "list-sessions", "--no-legend").stdout
    for line in out.splitlines():
        words = line.split()
        if len(words) >= 3 and words[2] == user:
            if session_property(words[0], "Seat") != "seat0":
                continue
            if tty and session_property(words[0], "TTY") != tty:
                continue
            if active and session_property(words[0], "Active") != "yes":
                continue
            return words[0]
    return None


def node_with(property_name):
    for node in sorted(glob.glob("/dev/input/event*")):
        props = run("udevadm", "info", "--query=property", node).stdout
        if f"{property_name}=1" in props.splitlines():
            return node
    return None


def x_listening(number):
    """Whether an X server listens on :number (the kernel's list of listening
    Unix sockets, abstract or not)."""
    wanted = f"/tmp/.X11-unix/X{number}"
    for line in (read("/proc/net/unix") or "").splitlines()[1:]:
        words = line.split()
        if len(words) >= 8 and words[7].lstrip("@") == wanted and words[3] == "00010000":  # listening
            return True
    return False


# --- the clickpad and the X server -------------------------------------------------
# A drag that the X server has begun ends with its release, which may come
# seconds late when the guest lags (TCG on a busy host, an X server that has
# just taken its VT back): waited for this long. The release's exact time
# after the tool's end line is the scenarios' check.
RELEASE_WAIT_S = 20


def swipe(observer, pad):
    """A three-finger swipe right and down, then 1.5 s of rest and, when the X
    server saw a press, until it sees the release; what it saw of it."""
    start = time.monotonic()
    marks = {}
    fingers = clickpad.Fingers(pad)
    steps = [("land", [(0, 30, 20), (1, 45, 20), (2, 60, 20)]), ("move", 60, [0, 1, 2], 0.3, 0.15),
             ("lift", [0, 1, 2]), ("pause", 1500)]
    clickpad.play(fingers, steps, lambda _: None, lambda what: marks.setdefault(what, time.monotonic()))

    def held():
        kinds = [e[2] for e in observer.since(start) if e[2] in ("press", "release") and e[5] == 1]
        return kinds[-1:] == ["press"]
    wait_for(lambda: not held(), RELEASE_WAIT_S, step=0.05)
    seen = observer.since(start)
    buttons = [(e[2], e[1] / 1000.0) for e in seen if e[2] in ("press", "release") and e[5] == 1]
    motions = [e for e in seen if e[2] == "motion"]
    moved = (motions[-1][3] - motions[0][3], motions[-1][4] - motions[0][4]) if motions else (0, 0)
    others = [(e[2], e[5]) for e in seen if e[2] in ("press", "release") and e[5] != 1]
    return {"buttons": buttons, "motions": motions, "moved": moved, "lift": marks.get("lift 3", 0),
            "others": others, "all": seen}


def dragged(seen):
    """Press, the pointer's motion, and the release at least 550 ms after the
    lift (server times, CLOCK_MONOTONIC): a delayed one, not one at once."""
    buttons, motions, moved, lift = seen["buttons"], seen["motions"], seen["moved"], seen["lift"]
    return ([b[0] for b in buttons] == ["press", "release"] and moved[0] > 50 and moved[1] > 20
            and buttons[0][1] < motions[0][1] / 1000.0 + 0.001 and 0.55 <= buttons[1][1] - lift <= RELEASE_WAIT_S)


def what_x_saw(seen):
    buttons = seen["buttons"]
    return (f"the X server saw buttons {[(k, round(t - seen['lift'], 3)) for k, t in buttons]} "
            f"(s after the lift), {len(seen['motions'])} motions, moved by {seen['moved']}"
            + (f", other buttons {seen['others']}" if seen.get("others") else ""))
