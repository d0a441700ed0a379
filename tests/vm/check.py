#!/usr/bin/env python3
"""Checks one guest run of the VM suite on the host and prints its report line.

For each scenario, the expected X events follow from the lines that the
program's own `libinput debug-events` printed (captured with their times) by
the program's rules:
  - a three-finger swipe begin presses the left button (unless it is down) and
    takes back a pending release; it resets the motion accumulators;
  - each three-finger update adds dx*factor, dy*factor (32-bit float) to them;
    when |x| > 1 or |y| > 1 the pointer moves by both truncated toward zero
    and both are reset;
  - a swipe end sends the truncated remainder; then the button comes up 600 ms
    later, or at once when the end is cancelled;
  - a hold end that is not cancelled, a gesture of another finger count and
    any line that is not a gesture line (pointer motion, buttons, keys,
    scrolling, the tool's own messages) release at once; hold begins and
    cancelled hold ends change nothing;
  - SIGTERM releases a held button at once and ends the program by the signal.
The X server must then see exactly that sequence of presses, pointer positions
and releases; a delayed release 550-900 ms after its end line was read, an
immediate one within 400 ms of its cause. The scenario's own `expect` lines
are checked against that outcome too.
  check.py RUN_OUT_DIR PREFIX            prints "vm debian-12 (libinput 1.22.1): N passed, M failed"
  check.py --session RUN_OUT_DIR PREFIX  prints "vm debian-12 session: N passed, M failed"
  check.py --desktop RUN_OUT_DIR PREFIX  prints "vm debian-12 desktop (xfce, lightdm): N passed, M failed"
"""
import json
import os
import re
import struct
import sys

FACTOR = 1.0
DELAY_WINDOW = (0.550, 0.900)
AT_ONCE_LIMIT = 0.400


def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def tokens_of(text):
    return [t for t in re.split(r"[\s/(]+", text) if t]


def is_time(token):
    return re.fullmatch(r"[+-]\d+\.\d+s", token) is not None


def read_capture(path):
    lines = []
    with open(path, "rb") as f:
        for raw in f:
            stamp, _, text = raw.rstrip(b"\n").partition(b"\t")
            lines.append((float(stamp), text.decode("utf-8", "replace")))
    return lines


def expected_events(lines, signals):
    """[(kind, detail, time_window, cause_index)] in order; kind is press,
    move (detail = (dx, dy)) or release (detail = delayed / at-once)."""
    out = []
    pressed = False
    pending_end = None  # (time of the end line, its index)
    accx = accy = 0.0

    def release_at_once(t, index):
        nonlocal pressed, pending_end
        if pressed:
            out.append(("release", "at-once", (t, t + AT_ONCE_LIMIT), index))
        pressed = False
        pending_end = None

    def fire_pending_before(t):
        nonlocal pressed, pending_end
        if pending_end and pending_end[0] + 0.600 <= t:
            end_t, index = pending_end
            out.append(("release", "delayed", (end_t + DELAY_WINDOW[0], end_t + DELAY_WINDOW[1]), index))
            pressed = False
            pending_end = None

    def move(index):
        dx, dy = int(accx), int(accy)
        out.append(("move", (dx, dy), None, index))

    timeline = [(t, "line", i) for i, (t, _) in enumerate(lines)] + [(t, "signal", None) for t in signals]
    for t, what, index in sorted(timeline, key=lambda e: e[0]):
        fire_pending_before(t)
        if what == "signal":
            release_at_once(t, None)
            break
        text = lines[index][1]
        if "GESTURE_" not in text:
            release_at_once(t, index)
            continue
        tokens = tokens_of(text)
        if len(tokens) >= 4 and tokens[2].isdigit() and is_time(tokens[3]):
            del tokens[2]  # the repeat count of libinput 1.27 and later
        name, fingers = tokens[1], tokens[3]
        cancelled = len(tokens) > 4 and tokens[4] == "cancelled"
        if fingers != "3" and not name.startswith("GESTURE_HOLD"):
            release_at_once(t, index)
        elif name == "GESTURE_SWIPE_BEGIN":
            pending_end = None  # a pending release is taken back
            if not pressed:
                out.append(("press", None, (t, t + AT_ONCE_LIMIT), index))
                pressed = True
            accx = accy = 0.0
        elif name == "GESTURE_SWIPE_UPDATE":
            accx = f32(accx + f32(f32(float(tokens[4])) * FACTOR))
            accy = f32(accy + f32(f32(float(tokens[5])) * FACTOR))
            if abs(accx) > 1 or abs(accy) > 1:
                move(index)
                accx = accy = 0.0
        elif name == "GESTURE_SWIPE_END":
            move(index)
            if cancelled:
                release_at_once(t, index)
            elif pressed:
                pending_end = (t, index)
        elif name == "GESTURE_HOLD_BEGIN":
            pass
        elif name == "GESTURE_HOLD_END":
            if not cancelled:
                release_at_once(t, index)
        else:
            release_at_once(t, index)
    else:
        fire_pending_before(float("inf"))
    return out


def sequence_of_expected(events, center):
    """What the X server must show: press, release and the pointer's
    position after each move."""
    x, y = center
    seq = []
    for kind, detail, window, index in events:
        if kind == "move":
            # A move by (0, 0), as a swipe end may send, still shows up as
            # a motion event at the same position.
            x, y = x + detail[0], y + detail[1]
            seq.append((f"at {x},{y}", None, index))
        else:
            seq.append((kind, window, index))
    return seq


def context(lines, index, before=6, after=4):
    if index is None or not lines:
        return ""
    first = max(0, index - before)
    rows = []
    for i in range(first, min(len(lines), index + after + 1)):
        t, text = lines[i]
        rows.append(f"      {'>' if i == index else ' '} {t:.3f} {text}")
    return "\n".join(rows)


def check_scenario(directory):
    """Returns a list of failure texts (empty when it passed)."""
    name = os.path.basename(directory)
    if os.path.exists(os.path.join(directory, "error.txt")):
        return [f"the scenario could not be played: {open(os.path.join(directory, 'error.txt')).read()}"]
    result = json.load(open(os.path.join(directory, "result.json")))
    lines = read_capture(os.path.join(directory, "capture.txt"))
    marks = result["marks"]
    start = marks[0][0]
    signal_marks = [t for t, what in marks if what == "signal TERM"]
    cutoff = next((t for t, what in marks if what.startswith("signal TERM (end")), None)
    cutoff = cutoff if cutoff is not None else result["exit_time"]

    # The X server's time is CLOCK_MONOTONIC in milliseconds on these
    # systems; use it when it agrees with the arrival times, which come later.
    xevents = [e for e in result["xevents"] if start <= e[0] <= cutoff]
    use_server_time = all(0 <= e[0] * 1000 - e[1] < 250 for e in result["xevents"])

    def when(e):
        return e[1] / 1000.0 if use_server_time else e[0]

    observed = []
    for e in xevents:
        arrival, server_ms, kind, x, y, button = e
        if kind == "motion":
            observed.append((f"at {int(x)},{int(y)}", when(e)))
        elif button == 1:
            observed.append((kind, when(e)))
    # The warp to the centre before the start may show up as its first motion.
    while observed and observed[0][0] == "at %d,%d" % tuple(result["center"]):
        del observed[0]
    expected_all = expected_events(lines, signal_marks)
    expected = sequence_of_expected(expected_all, tuple(result["center"]))
    failures = []

    exp_names = [e[0] for e in expected]
    obs_names = [o[0] for o in observed]
    if exp_names != obs_names:
        i = next((k for k in range(min(len(exp_names), len(obs_names))) if exp_names[k] != obs_names[k]),
                 min(len(exp_names), len(obs_names)))
        exp_here = expected[i] if i < len(expected) else None
        obs_here = observed[i] if i < len(observed) else None
        cause = exp_here[2] if exp_here else None
        if cause is None and obs_here:
            cause = min(range(len(lines)), key=lambda k: abs(lines[k][0] - obs_here[1])) if lines else None
        failures.append(
            f"the X server's sequence differs at event {i + 1}:\n"
            f"    expected: {', '.join(exp_names[max(0, i - 3):i + 4]) or 'nothing'}"
            f"{' ...' if len(exp_names) > i + 4 else ''} ({len(exp_names)} in all)\n"
            f"    X saw:    {', '.join(obs_names[max(0, i - 3):i + 4]) or 'nothing'}"
            f"{' ...' if len(obs_names) > i + 4 else ''} ({len(obs_names)} in all)\n"
            f"    the tool's lines around it:\n{context(lines, cause)}")
    else:
        for (kind, window, index), (_, t) in zip(expected, observed):
            if kind in ("press", "release") and not (window[0] <= t <= window[1]):
                delay = t - lines[index][0] if index is not None else t - window[0]
                failures.append(
                    f"the {kind} came {delay * 1000:.0f} ms after its cause, outside "
                    f"{(window[0] - (lines[index][0] if index is not None else window[0])) * 1000:.0f}-"
                    f"{(window[1] - (lines[index][0] if index is not None else window[0])) * 1000:.0f} ms\n"
                    f"    the tool's lines around it:\n{context(lines, index)}")

    # The scenario's outcome by the behaviour rules.
    expects = result["expects"]
    presses = [e for e in expected_all if e[0] == "press"]
    releases = [e for e in expected_all if e[0] == "release"]
    moves = [e for e in expected_all if e[0] == "move" and e[1] != (0, 0)]
    if "presses" in expects and len(presses) != int(expects["presses"][0]):
        failures.append(f"expected {expects['presses'][0]} press(es); the tool's lines give {len(presses)}:\n"
                        f"{context(lines, presses[-1][3] if presses else None)}")
    want_release = expects.get("release", [None])[0]
    if want_release in ("delayed", "at-once"):
        if not releases or releases[-1][1] != want_release:
            got = releases[-1][1] if releases else "no release"
            failures.append(f"expected the drag to end with a release {want_release}; the tool's lines give {got}:\n"
                            f"{context(lines, releases[-1][3] if releases else None)}")
    elif want_release == "none" and (releases or presses):
        failures.append("expected nothing pressed; the tool's lines give a press:\n" + context(lines, presses[0][3]))
    want_motion = expects.get("motion", [None])[0]
    if want_motion == "yes" and not moves:
        failures.append("expected the pointer to follow the fingers; no move follows from the tool's lines")
    if want_motion == "no" and moves:
        failures.append("expected the pointer to stay; the tool's lines give moves:\n" + context(lines, moves[0][3]))
    code = result["returncode"]
    if code != -15:
        failures.append(f"expected the program to end by SIGTERM; it ended with {code}")
    if expects.get("exit") and releases and observed and observed[-1][0] == "release":
        if observed[-1][1] > result["exit_time"]:
            failures.append("the release came after the program ended")
    stderr = open(os.path.join(directory, "stderr.txt"), errors="replace").read()
    if "swipedrag:" in stderr:
        failures.append(f"the program printed: {stderr.strip()}")
    if not use_server_time:
        print(f"  note ({name}): the X server's time is not CLOCK_MONOTONIC here; arrival times used")
    return failures


def debian_major(out_dir):
    versions = dict(l.strip().split("=", 1) for l in open(os.path.join(out_dir, "versions")) if "=" in l)
    major = versions["debian"].split(".")[0]
    return {"trixie/sid": "13"}.get(major, major), versions["libinput"]


def guest_report(out_dir, prefix, group, label):
    """The session checks (guest/session.py) or the desktop checks
    (guest/desktop.py) ran in the guest, which wrote one PASS or FAIL line
    each to OUT/GROUP/results.txt."""
    major, _ = debian_major(out_dir)
    path = os.path.join(out_dir, group, "results.txt")
    lines = open(path).read().splitlines() if os.path.exists(path) else []
    passed = sum(1 for l in lines if l.startswith("PASS "))
    failed = sum(1 for l in lines if l.startswith("FAIL "))
    for l in lines:
        print(f"  ok: {l[5:]}" if l.startswith("PASS ") else f"  FAILED: {l[5:]}")
    if not lines:
        failed += 1
        print(f"  FAILED: the {group} checks recorded nothing (see {out_dir}/{group}.log)")
    elif not os.path.exists(os.path.join(out_dir, group, "finished")):
        # A run cut short (an exception, the guest's timeout) would otherwise
        # report only the checks it reached.
        failed += 1
        print(f"  FAILED: the {group} checks did not run to their end (see {out_dir}/{group}.log)")
    print(f"{prefix} debian-{major} {label}: {passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


def main():
    if sys.argv[1] == "--session":
        return guest_report(sys.argv[2], sys.argv[3], "session", "session")
    if sys.argv[1] == "--desktop":
        return guest_report(sys.argv[2], sys.argv[3], "desktop", "desktop (xfce, lightdm)")
    out_dir, prefix = sys.argv[1], sys.argv[2]
    major, version = debian_major(out_dir)
    passed = failed = 0

    def report(ok, what, detail=""):
        nonlocal passed, failed
        if ok:
            passed += 1
            print(f"  ok: {what}")
        else:
            failed += 1
            print(f"  FAILED: {what}\n    {detail}")

    # The package installs offline: apt planned it and nothing else.
    plan = open(os.path.join(out_dir, "apt-plan.txt")).read()
    installs = re.findall(r"^Inst (\S+)", plan, re.M)
    status = open(os.path.join(out_dir, "apt-install.status")).read().strip()
    report(installs == ["swipedrag"] and status == "0",
           "apt installs the package on a clean system with nothing more",
           f"apt's plan installs {installs or 'nothing'}, status {status}:\n{plan[-1500:]}")
    scenario_root = os.path.join(out_dir, "scenarios")
    here = os.path.dirname(os.path.abspath(__file__))
    names = sorted(f[:-4] for f in os.listdir(os.path.join(here, "scenarios")) if f.endswith(".txt"))
    only = os.environ.get("SWIPEDRAG_VM_SCENARIOS", "")
    for name in names:
        if only and not any(o in name for o in only.split(",")):
            continue
        directory = os.path.join(scenario_root, name)
        if not os.path.isdir(directory):
            report(False, name, "the guest recorded nothing for it")
            continue
        failures = check_scenario(directory)
        report(not failures, name, "\n    ".join(failures))
    print(f"{prefix} debian-{major} (libinput {version}): {passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
