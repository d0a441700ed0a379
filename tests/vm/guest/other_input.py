# Other input during a drag, on the desktop's real Xorg: a uinput keyboard and
# a uinput mouse beside the clickpad, which Xorg's libinput driver reads and
# the user's libinput tool can not open (the user has the touchpad's access
# alone). swipedrag hears of their input from the X server. Each scenario is
# told from the X server's own raw events: the other device's input (its
# source is that device) and swipedrag's release (its source is the XTest
# pointer), with the server's times.
import os
import time

import Xlib.display
from evdev import UInput
from evdev import ecodes as e
from Xlib.ext import xinput

import clickpad
import xobserver
from probe import describe, read, switches

KEYBOARD = "swipedrag-vm keyboard"
MOUSE = "swipedrag-vm mouse"
XTEST_POINTER = "Virtual core XTEST pointer"
# A release "at once" comes within this of the input that ends the drag; the
# program's own path is well under a millisecond, the rest is TCG.
AT_ONCE_S = 0.4
# A delayed release comes 600 ms after the lift; check.py allows from 550 ms.
DELAYED_MIN_S = 0.55
# When other input comes after the lift.
AFTER_LIFT_MS = 150
# A key typed and a mouse moved with no drag are watched this long.
IDLE_INPUT_S = 10


def create_devices():
    keyboard = UInput({e.EV_KEY: [e.KEY_LEFTSHIFT, e.KEY_RIGHTSHIFT, e.KEY_F24]}, name=KEYBOARD, vendor=0x1234,
                      product=0x0101)
    mouse = UInput({e.EV_KEY: [e.BTN_LEFT, e.BTN_RIGHT, e.BTN_MIDDLE], e.EV_REL: [e.REL_X, e.REL_Y, e.REL_WHEEL]},
                   name=MOUSE, vendor=0x1234, product=0x0102)
    return keyboard, mouse


def press_key(keyboard, key=e.KEY_LEFTSHIFT):
    keyboard.write(e.EV_KEY, key, 1)
    keyboard.syn()


def release_key(keyboard, key=e.KEY_LEFTSHIFT):
    keyboard.write(e.EV_KEY, key, 0)
    keyboard.syn()


def move_mouse(mouse, dx=3):
    mouse.write(e.EV_REL, e.REL_X, dx)
    mouse.syn()


def click(mouse):
    # The right button: the left one's press and release would stand beside
    # swipedrag's own at the master pointer; the X server tells them apart by
    # source, but the check reads more plainly without.
    mouse.write(e.EV_KEY, e.BTN_RIGHT, 1)
    mouse.syn()
    mouse.write(e.EV_KEY, e.BTN_RIGHT, 0)
    mouse.syn()


def device_ids(session):
    """The X server's slave devices by name."""
    os.environ["XAUTHORITY"] = session.xauthority()
    d = Xlib.display.Display(session.display)
    try:
        info = d.xinput_query_device(xinput.AllDevices)
        return {device.name: device.deviceid for device in info.devices}
    finally:
        d.close()


def swipe_with(pad, action, when):
    """A three-finger swipe with `action` during the swipe ("during"), AFTER_LIFT_MS
    after the lift ("after"), or none; gives the monotonic times of the lift and
    of the action."""
    marks = {}
    fingers = clickpad.Fingers(pad)
    land = ("land", [(0, 30, 20), (1, 45, 20), (2, 60, 20)])
    if when == "during":
        steps = [land, ("move", 30, [0, 1, 2], 0.3, 0.15), ("signal", "act"), ("move", 30, [0, 1, 2], 0.3, 0.15),
                 ("lift", [0, 1, 2]), ("pause", 1500)]
    elif when == "after":
        steps = [land, ("move", 60, [0, 1, 2], 0.3, 0.15), ("lift", [0, 1, 2]), ("pause", AFTER_LIFT_MS),
                 ("signal", "act"), ("pause", 1500)]
    else:
        steps = [land, ("move", 60, [0, 1, 2], 0.3, 0.15), ("lift", [0, 1, 2]), ("pause", 1500)]

    def act(_):
        marks["act"] = time.monotonic()
        action()
    clickpad.play(fingers, steps, act, lambda what: marks.setdefault(what, time.monotonic()))
    return marks.get("lift 3", 0), marks.get("act")


def told(events, lift, names):
    """What the X server saw, for a failure's message: each event's kind, its
    source's name and its server time after the lift."""
    return "; ".join(f"{kind} {detail} from {names.get(source, source)} at {server_ms / 1000.0 - lift:+.3f} s"
                     for _, server_ms, kind, _, _, detail, source in events)


def check_during_drags(session, pad, keyboard, mouse, record, log):
    """Other input during the swipe and after the lift each release at once;
    a swipe with none still releases 600 ms after the lift."""
    ids = device_ids(session)
    names = {v: k for k, v in ids.items()}
    # Xorg's libinput driver makes one X device per event node; a keyboard
    # with mouse buttons may come as two, both by the device's name.
    keyboard_ids = {v for k, v in ids.items() if k.startswith(KEYBOARD)}
    mouse_ids = {v for k, v in ids.items() if k.startswith(MOUSE)}
    xtest = ids.get(XTEST_POINTER)
    if not record(bool(keyboard_ids and mouse_ids and xtest),
                  "the X server reads the uinput keyboard and mouse beside the clickpad",
                  f"its devices: {ids}"):
        return
    scenarios = [
        ("a key press during the swipe", lambda: press_key(keyboard), "during", keyboard_ids, ("key",)),
        (f"a key press {AFTER_LIFT_MS} ms after the lift", lambda: press_key(keyboard), "after", keyboard_ids,
         ("key",)),
        ("the other mouse's motion during the swipe", lambda: move_mouse(mouse), "during", mouse_ids, ("motion",)),
        (f"the other mouse's motion {AFTER_LIFT_MS} ms after the lift", lambda: move_mouse(mouse), "after",
         mouse_ids, ("motion",)),
        ("the other mouse's click during the swipe", lambda: click(mouse), "during", mouse_ids, ("press",)),
        (f"the other mouse's click {AFTER_LIFT_MS} ms after the lift", lambda: click(mouse), "after", mouse_ids,
         ("press",)),
        ("no other input", None, None, set(), ()),
    ]
    for what, action, when, sources, kinds in scenarios:
        observer = xobserver.Observer(session.display, raw=True, keys=True)
        time.sleep(0.3)
        start = time.monotonic()
        lift, acted = swipe_with(pad, action, when)
        if action is not None:
            release_key(keyboard)
        events = observer.since(start)
        observer.close()
        # The master pointer's copy of each: one per input.
        presses = [ev for ev in events if ev[2] == "press" and ev[5] == 1 and ev[6] == xtest]
        releases = [ev for ev in events if ev[2] == "release" and ev[5] == 1 and ev[6] == xtest]
        triggers = [ev for ev in events if ev[6] in sources and ev[2] in kinds]
        shown = told([ev for ev in events if ev[2] != "motion" or ev[6] != xtest], lift, names)
        # Input during the swipe lets the button go, and the swipe's end line
        # then asks for its delayed release all the same, as after any other
        # input in the stream: a second release, of a button that is up, 600
        # ms after the lift. Only the releases before that count here.
        late = [ev for ev in releases if ev[1] / 1000.0 >= lift + DELAYED_MIN_S - 0.05] if when == "during" else []
        releases = [ev for ev in releases if ev not in late]
        if late:
            log(f"{what}: the swipe's end line's release of the button already up, "
                f"{late[0][1] / 1000.0 - lift:.3f} s after the lift")
        if len(presses) != 1 or len(releases) != 1:
            record(False, f"{what}: swipedrag presses once and releases once",
                   f"presses {len(presses)}, releases {len(releases)}; the X server saw: {shown}")
            continue
        released = releases[0][1] / 1000.0
        if action is None:
            after_lift = released - lift
            log(f"{what}: released {after_lift:.3f} s after the lift")
            record(DELAYED_MIN_S <= after_lift <= 2.0,
                   f"a swipe with {what}, the uinput keyboard and mouse present, releases 600 ms after the lift",
                   f"released {after_lift:.3f} s after the lift; the X server saw: {shown}")
            continue
        trigger = triggers[0][1] / 1000.0 if triggers else None
        after_trigger = released - trigger if trigger is not None else None
        log(f"{what}: the input at {trigger - lift if trigger else 0:+.3f} s, the release at {released - lift:+.3f} s "
            f"after the lift: {after_trigger * 1000 if after_trigger is not None else float('nan'):.1f} ms after the "
            "input, by the X server's times")
        due = lift + DELAYED_MIN_S if when == "after" else lift
        record(trigger is not None and 0 <= after_trigger <= AT_ONCE_S and released < due,
               f"{what} ends the drag at once: the release within {AT_ONCE_S * 1000:.0f} ms of it"
               + (", before the delayed one was due" if when == "after" else ", before the lift"),
               f"the input at {trigger - lift if trigger else float('nan'):+.3f} s and the release at "
               f"{released - lift:+.3f} s after the lift, by the X server's times; it saw: {shown}")


def check_no_drag_no_wake(session, swipedrag, tool_pids, keyboard, mouse, record, log):
    """A key typed and a mouse moved with no drag going on wake neither
    swipedrag nor its tool: the context switches of every thread."""
    time.sleep(3)  # the last drag's delayed release, libinput's timers
    procs = [swipedrag] + tool_pids
    before = {p: switches(p) for p in procs}
    observer = xobserver.Observer(session.display, raw=True, keys=True)
    start = time.monotonic()
    deadline = start + IDLE_INPUT_S
    typed = moved = 0
    while time.monotonic() < deadline:
        # Keys that type nothing into whatever window has the focus.
        for key in (e.KEY_LEFTSHIFT, e.KEY_RIGHTSHIFT, e.KEY_F24):
            press_key(keyboard, key)
            time.sleep(0.03)
            release_key(keyboard, key)
            typed += 1
        for _ in range(5):
            move_mouse(mouse, 2 if moved % 2 else -2)
            moved += 1
            time.sleep(0.02)
        time.sleep(0.1)
    time.sleep(0.5)
    after = {p: switches(p) for p in procs}
    seen = observer.since(start)
    observer.close()
    keys_seen = len([ev for ev in seen if ev[2] == "key"])
    motions_seen = len([ev for ev in seen if ev[2] == "motion"])
    moved_by = {p: sum(a + b for a, b in after[p].values()) - sum(a + b for a, b in before[p].values()) for p in procs}
    log(f"keys and motion with no drag: context switches {moved_by}; the X server saw {keys_seen} key presses and "
        f"{motions_seen} motions")
    record(all(before[p] and before[p].keys() == after[p].keys() for p in procs) and not any(moved_by.values())
           and keys_seen >= typed // 2 and motions_seen >= moved // 2,
           f"with no drag, {typed} keys typed and {moved} motions of the other mouse over {IDLE_INPUT_S} s wake "
           "swipedrag and its libinput tool not at all: 0 context switches of every thread",
           f"context switches (voluntary + involuntary, all threads) per process: "
           f"{ {f'{p}': n for p, n in moved_by.items()} } ({describe(procs)}); per thread before {before}, after "
           f"{after}; the X server saw {keys_seen} key presses and {motions_seen} motions")


def check_input_group_once(session, pad, keyboard, record, log):
    """In the input group the tool reads the keyboard too: a key during the
    swipe reaches swipedrag both as the tool's line and from the X server, and
    the release is sent once; the same for a key after the lift."""
    ids = device_ids(session)
    xtest = ids.get(XTEST_POINTER)
    keyboard_ids = {v for k, v in ids.items() if k.startswith(KEYBOARD)}
    for when in ("during", "after"):
        observer = xobserver.Observer(session.display, raw=True, keys=True)
        time.sleep(0.3)
        start = time.monotonic()
        lift, _ = swipe_with(pad, lambda: press_key(keyboard), when)
        release_key(keyboard)
        time.sleep(1.0)  # a second release would come within the delay
        events = observer.since(start)
        observer.close()
        releases = [ev for ev in events if ev[2] == "release" and ev[5] == 1 and ev[6] == xtest]
        # As above: the swipe's end line's delayed release of a button already
        # up is not a second release of the drag.
        if when == "during":
            releases = [ev for ev in releases if ev[1] / 1000.0 < lift + DELAYED_MIN_S - 0.05]
        keys = [ev for ev in events if ev[2] == "key" and ev[6] in keyboard_ids]
        what = "during the swipe" if when == "during" else f"{AFTER_LIFT_MS} ms after the lift"
        after_key = (releases[0][1] - keys[0][1]) / 1000.0 if releases and keys else None
        log(f"input group, a key {what}: {len(releases)} releases, "
            f"{after_key * 1000 if after_key is not None else float('nan'):.1f} ms after the key")
        record(len(releases) == 1 and after_key is not None and 0 <= after_key <= AT_ONCE_S,
               f"in the input group, a key {what} that the tool and the X server both report releases once, "
               "at once",
               f"releases {len(releases)}, {after_key} s after the key; the X server saw: "
               f"{told([ev for ev in events if ev[2] != 'motion'], lift, {v: k for k, v in ids.items()})}")


def xorg_reads(display, names):
    text = read(f"/var/log/Xorg.{display.lstrip(':')}.log") or ""
    return all(f"Using input driver 'libinput' for '{name}'" in text for name in names)
