# Drags in real applications of the desktop session, made with the
# three-finger swipe on the clickpad and so through the installed swipedrag:
# Firefox ESR with a page of this suite (selected text and a link dropped into
# a text area, one tab dragged past another), a file dropped onto a folder in
# Thunar, a selection and a block dragged to another line in Mousepad, a
# selection in xterm and a window moved by its title bar. Each attempt
# records what the X server saw of it (XInput2 raw events: the press, the
# motions, the release, with the server's times).
# The same drags can be made with XTest, paced like a mouse (the first motion
# some time after the press), as the control that tells the application's
# part from swipedrag's.
import os
import shutil
import signal
import subprocess
import tempfile
import time

import Xlib.display
from Xlib import X
from Xlib.ext import xtest

import clickpad
from probe import children, read, run, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = "drag-page.html"
# Firefox under TCG: its first window comes after tens of seconds.
BROWSER_START_S = 240
# What an application does after a drop (a reload, a file operation), within.
SETTLE_S = 20
# A mouse-paced control drag: the first motion this long after the press.
MOUSE_FIRST_MOTION_S = 0.150
# swipedrag's release after the fingers lift, and the control's.
RELEASE_AFTER_S = 0.6
# Speed of the fingers, mm per 10 ms frame along the drag: slow enough that
# libinput's acceleration leaves it near one gain, which the calibration
# measures.
FINGER_MM_PER_FRAME = 0.3
FINGERS = [(0, 30.0, 20.0), (1, 45.0, 20.0), (2, 60.0, 20.0)]


# --- the session's X server ------------------------------------------------------
class Desk:
    """The session's X server as the checks see it: its display, its
    pointer, its windows, and a raw-event observer."""

    def __init__(self, session, pad, observer):
        self.session = session
        self.pad = pad
        self.observer = observer
        os.environ["XAUTHORITY"] = session.env.get("XAUTHORITY", "")
        self.d = Xlib.display.Display(session.display)
        self.root = self.d.screen().root
        self.net_wm_name = self.d.intern_atom("_NET_WM_NAME")
        self.utf8 = self.d.intern_atom("UTF8_STRING")
        # Pixels of pointer motion per mm of finger motion, per axis
        # (calibrate()).
        self.px_per_mm = (10.0, 10.0)

    def close(self):
        self.d.close()

    def spawn(self, *args, log_to=None):
        """A program of the session's user, in the session's environment,
        left running."""
        keep = ("DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "HOME", "USER", "PATH",
                "XDG_SESSION_ID", "XDG_SEAT", "XDG_SESSION_TYPE")
        env = [f"{k}={self.session.env[k]}" for k in keep if k in self.session.env]
        out = open(log_to, "ab") if log_to else subprocess.DEVNULL
        return subprocess.Popen(["runuser", "-u", self.session.user.pw_name, "--", "env", "-i", *env, *args],
                                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)

    @staticmethod
    def stop(process):
        """Ends a program that spawn() started, and what it started."""
        def tree(pid):
            found = []
            for child in children(pid):
                found += tree(child) + [child]
            return found
        for pid in tree(process.pid):
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()

    def key(self, *keys):
        self.session.run("xdotool", "key", "--clearmodifiers", *keys)

    def warp(self, x, y):
        self.root.warp_pointer(int(x), int(y))
        self.d.sync()

    def pointer(self):
        p = self.root.query_pointer()
        return p.root_x, p.root_y

    def title_of(self, window):
        try:
            prop = window.get_full_property(self.net_wm_name, self.utf8)
            if prop:
                return prop.value.decode("utf-8", "replace") if isinstance(prop.value, bytes) else str(prop.value)
            name = window.get_wm_name()
            return name if isinstance(name, str) else (name or b"").decode("latin-1")
        except Exception:  # a window that is gone meanwhile
            return ""

    def windows(self):
        """Every client window (with a WM_STATE) under the root: (window,
        title, class)."""
        found = []
        wm_state = self.d.intern_atom("WM_STATE")

        def walk(window):
            try:
                children = window.query_tree().children
            except Exception:
                return
            for child in children:
                try:
                    if child.get_full_property(wm_state, X.AnyPropertyType):
                        found.append((child, self.title_of(child), (child.get_wm_class() or ("", ""))[1]))
                        continue
                except Exception:
                    continue
                walk(child)
        walk(self.root)
        return found

    def window_titled(self, part):
        for window, title, _ in self.windows():
            if part in title:
                return window, title
        return None

    def origin_of(self, window):
        """Where the window's top left corner is on the screen."""
        at = window.translate_coords(self.root, 0, 0)
        return -at.x, -at.y

    # --- the drags -------------------------------------------------------------
    def calibrate(self, log):
        """Pixels per mm of finger motion at the drags' speed, from one swipe
        right and one down on the bare root window."""
        gains = []
        for axis in (0, 1):
            self.warp(300, 200)
            time.sleep(0.3)
            seen = self.swipe_by(*((60 / self.px_per_mm[0], 0) if axis == 0 else (0, 60 / self.px_per_mm[1])))
            mm = 60 / self.px_per_mm[axis]
            moved = abs(seen["moved"][axis])
            gains.append(moved / mm if moved > 5 else self.px_per_mm[axis])
            log(f"calibration swipe along {'xy'[axis]}: {mm:.1f} mm moved the pointer {seen['moved']}; "
                f"{describe(seen)}")
        self.px_per_mm = tuple(gains)
        return self.px_per_mm

    def swipe_by(self, dx_mm, dy_mm):
        """A three-finger swipe whose fingers travel (dx_mm, dy_mm) at the
        drags' speed, then the release: what the X server saw of it."""
        length = max(abs(dx_mm), abs(dy_mm))
        frames = max(2, round(length / FINGER_MM_PER_FRAME))
        steps = [("land", FINGERS), ("move", frames, [0, 1, 2], dx_mm / frames, dy_mm / frames),
                 ("lift", [0, 1, 2])]
        start, origin = time.monotonic(), self.observer.last_position() or (0, 0)
        clickpad.play(clickpad.Fingers(self.pad), steps, lambda _: None, lambda _: None)
        return self.until_released(start, origin)

    def swipe_px(self, dx, dy):
        return self.swipe_by(dx / self.px_per_mm[0], dy / self.px_per_mm[1])

    def mouse_drag(self, dx, dy, first_motion_s=MOUSE_FIRST_MOTION_S, step_px=3):
        """An XTest drag from where the pointer is: the press, the first
        motion first_motion_s later, then step_px every 10 ms, and the release
        RELEASE_AFTER_S after the last motion, as swipedrag's comes."""
        start, origin = time.monotonic(), self.observer.last_position() or (0, 0)
        steps = max(1, round(max(abs(dx), abs(dy)) / step_px))
        xtest.fake_input(self.d, X.ButtonPress, 1)
        self.d.sync()
        time.sleep(first_motion_s)
        sent = (0, 0)
        for i in range(1, steps + 1):
            # Relative, as swipedrag's motion is: the raw events then carry
            # the deltas.
            to = (round(dx * i / steps), round(dy * i / steps))
            xtest.fake_input(self.d, X.MotionNotify, True, x=to[0] - sent[0], y=to[1] - sent[1])
            self.d.sync()
            sent = to
            time.sleep(0.010)
        time.sleep(RELEASE_AFTER_S)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()
        return self.until_released(start, origin)

    def until_released(self, start, origin):
        """What the X server saw since start, once the left button is up again
        (within SETTLE_S)."""
        def released():
            kinds = [e[2] for e in self.observer.since(start) if e[2] in ("press", "release") and e[5] == 1]
            return bool(kinds) and kinds[-1] == "release"
        wait_for(released, SETTLE_S, step=0.05)
        time.sleep(0.1)
        return seen_since(self.observer, start, origin)


def seen_since(observer, start, origin):
    """What the observer saw since start; the raw motions' positions count
    from `origin`, the observer's position at start."""
    events = observer.since(start)
    buttons = [(e[2], e[1]) for e in events if e[2] in ("press", "release") and e[5] == 1]
    motions = [e for e in events if e[2] == "motion"]
    moved = (round(motions[-1][3] - origin[0]), round(motions[-1][4] - origin[1])) if motions else (0, 0)
    press = next((t for k, t in buttons if k == "press"), None)
    after_press = [e for e in motions if press is not None and e[1] >= press]
    return {"buttons": buttons, "motions": motions, "moved": moved,
            "first_motion_ms": after_press[0][1] - press if after_press else None}


def describe(seen):
    buttons = seen["buttons"]
    press = next((t for k, t in buttons if k == "press"), None)
    timeline = ", ".join(f"{k} +{t - press}" if press is not None else k for k, t in buttons)
    return (f"the X server saw [{timeline}] ms after the press, {len(seen['motions'])} motions moving the pointer "
            f"by {seen['moved']}, the first {seen['first_motion_ms']} ms after the press")


# --- Firefox ---------------------------------------------------------------------
PREFS = """
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("browser.tabs.inTitlebar", 0);
user_pref("browser.tabs.firefox-view", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.startup.page", 0);
user_pref("app.update.enabled", false);
user_pref("browser.uitour.enabled", false);
user_pref("sidebar.revamp", false);
user_pref("extensions.autoDisableScopes", 15);
user_pref("browser.download.panel.shown", true);
"""


class Browser:
    """Firefox ESR with the page in two tabs, A (selected) and B."""

    def __init__(self, desk, work, log):
        self.desk = desk
        self.log = log
        self.dir = tempfile.mkdtemp(dir=work, prefix="browser-")
        os.chmod(self.dir, 0o755)
        self.page = os.path.join(self.dir, PAGE)
        shutil.copy(os.path.join(HERE, PAGE), self.page)
        os.chmod(self.page, 0o644)
        profile = os.path.join(self.dir, "profile")
        os.makedirs(profile)
        with open(os.path.join(profile, "user.js"), "w") as f:
            f.write(PREFS)
        uid = desk.session.user.pw_uid
        for root, dirs, files in os.walk(profile):
            for name in dirs + files + [""]:
                os.chown(os.path.join(root, name), uid, -1)
        start = time.monotonic()
        self.process = desk.spawn("firefox-esr", "--no-remote", "--profile", profile, "--width", "1100",
                                  "--height", "800", self.url("A"), self.url("B"),
                                  log_to=os.path.join(work, "firefox.log"))
        found = wait_for(lambda: desk.window_titled("ready tab="), BROWSER_START_S, step=1)
        self.window = found[0] if found else None
        log(f"Firefox: window {found[1] if found else None!r} after {time.monotonic() - start:.0f} s")

    def url(self, tab):
        return f"file://{self.page}?tab={tab}"

    def title(self):
        return self.desk.title_of(self.window) if self.window else ""

    def state(self):
        """The page's report: (state, tab, (viewport x, y))."""
        words = dict(w.split("=", 1) for w in self.title().split()[1:] if "=" in w)
        state = self.title().split(" ", 1)[0]
        try:
            corner = (int(words.get("x", "")), int(words.get("y", "")))
        except ValueError:
            corner = None
        return state, words.get("tab"), corner

    def load_id(self):
        return dict(w.split("=", 1) for w in self.title().split()[1:] if "=" in w).get("load")

    def reload(self):
        """The selected tab's page afresh: the word selected, the text area
        empty; then a moment for Firefox to draw it."""
        before = self.load_id()
        self.desk.key("F5")
        loaded = wait_for(lambda: self.title().startswith("ready ") and self.load_id() != before, SETTLE_S, step=0.2)
        time.sleep(1)
        return loaded

    def first_tab(self):
        self.desk.key("ctrl+1")
        time.sleep(1)
        return self.state()[1]

    def quit(self):
        self.desk.stop(self.process)


def browser_drag(browser, kind, drag):
    """One drag in the browser: "text" (the selected word into the text area),
    "link" (the link into it) or "tab" (the first tab past the second).
    `drag(desk, dx, dy)` makes it from where the pointer is. Returns (passed,
    what happened)."""
    desk = browser.desk
    if kind == "tab":
        before = browser.first_tab()
        left, top = desk.origin_of(browser.window)
        corner = browser.state()[2]
        # The tab strip is the top row of the window (no title bar inside it),
        # the tabs as wide as they go with two of them.
        desk.warp(left + 100, top + 20)
        time.sleep(0.4)
        seen = drag(desk, 260, 0)
        released = time.monotonic()
        # A slow guest's Firefox may take seconds to act on the drop: the
        # order is asked again until it changes, or SETTLE_S have passed.
        moved = wait_for(lambda: browser.first_tab() not in (None, before), SETTLE_S, step=0.5)
        after = browser.first_tab()
        return bool(moved) and before is not None, \
            f"first tab {before} before, {after} {time.monotonic() - released:.1f} s after the release " \
            f"(window at {left},{top}, viewport at {corner}); {describe(seen)}"
    if not browser.reload():
        return False, f"the page did not load again: title {browser.title()!r}"
    state, _, corner = browser.state()
    start = (corner[0] + 90, corner[1] + 45) if kind == "text" else (corner[0] + 90, corner[1] + 125)
    desk.warp(*start)
    time.sleep(0.4)
    seen = drag(desk, 40, 300)
    released = time.monotonic()
    # The page's answer is waited for, not guessed: under load, Firefox may
    # be seconds behind the X server.
    wait_for(lambda: browser.title().startswith(("dropped", "clicked")), SETTLE_S, step=0.1)
    title = browser.title()
    answered = time.monotonic() - released
    wanted = "dragword" if kind == "text" else "clicked"
    passed = title.startswith("dropped:") and (wanted == "dragword" and "dragword" in title
                                                 or wanted == "clicked" and "%23clicked" in title)
    return passed, f"the page says {title!r} {answered:.1f} s after the release; {describe(seen)}"


def swipe_drag(desk, dx, dy):
    return desk.swipe_px(dx, dy)


def mouse_paced_drag(desk, dx, dy):
    return desk.mouse_drag(dx, dy)


def check_browser(desk, work, record, log, attempts=3, controls=0):
    """Each of the browser's drags made with the swipe, `attempts` times: all
    must pass, or nine in ten of more than three. With `controls`, as many
    mouse-paced XTest drags too, each after a swipe, whose tally the
    diagnostics give: what the browser makes of the same drag without
    swipedrag."""
    browser = Browser(desk, work, log)
    if not record(browser.window is not None, "Firefox ESR opens the drag page in two tabs",
                  f"windows: {[(t, c) for _, t, c in desk.windows()]}; {read(os.path.join(work, 'firefox.log'))}"):
        browser.quit()
        return
    what = {"text": "selected text dragged into a text area", "link": "a link dragged into a text area",
            "tab": "a tab dragged past the other"}
    needed = attempts if attempts <= 3 else -(-attempts * 9 // 10)
    for kind in ("text", "link", "tab"):
        outcomes, control = [], []
        # Under software emulation, a fresh Firefox can be seconds late with
        # the first drag of each kind (its drag code is loaded then), so late
        # that the release is already in when its drag begins, and nothing
        # drops, whoever makes the drag. One mouse-paced XTest drag first, not
        # counted, gets that done; every swipe after it counts.
        warm_up = browser_drag(browser, kind, mouse_paced_drag)
        log(f"browser {kind}, the uncounted first drag, by XTest: {'passed' if warm_up[0] else 'FAILED'}: {warm_up[1]}")
        for i in range(attempts):
            outcomes.append(browser_drag(browser, kind, swipe_drag))
            log(f"browser {kind} by swipe: {'passed' if outcomes[-1][0] else 'FAILED'}: {outcomes[-1][1]}")
            if i < controls:
                control.append(browser_drag(browser, kind, mouse_paced_drag))
                log(f"browser {kind} by XTest, first motion {MOUSE_FIRST_MOTION_S * 1000:.0f} ms after the press: "
                    f"{'passed' if control[-1][0] else 'FAILED'}: {control[-1][1]}")
        passed = sum(p for p, _ in outcomes)
        if control:
            log(f"browser {kind}: the swipe {passed} of {attempts}, the mouse-paced XTest drag "
                f"{sum(p for p, _ in control)} of {len(control)}")
        record(passed >= needed,
               f"in Firefox, {what[kind]} with the swipe: {passed} of {attempts} (at least {needed})",
               "; ".join(f"attempt {i + 1}: {why}" for i, (p, why) in enumerate(outcomes) if not p))
    browser.quit()


# --- the other applications -------------------------------------------------------
def primary_selection(desk, timeout=5):
    """The text of the PRIMARY selection, as a client pastes it: None when
    nobody owns it or no answer comes."""
    d = desk.d
    primary = d.intern_atom("PRIMARY")
    target = d.intern_atom("UTF8_STRING")
    prop = d.intern_atom("SWIPEDRAG_CHECK")
    window = desk.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
    window.convert_selection(primary, target, prop, X.CurrentTime)
    d.flush()
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            while d.pending_events():
                event = d.next_event()
                if event.type == X.SelectionNotify and event.requestor == window:
                    if event.property == X.NONE:
                        return None
                    value = window.get_full_property(prop, X.AnyPropertyType)
                    if not value:
                        return None
                    data = value.value
                    return data.decode("utf-8", "replace") if isinstance(data, bytes) else str(data)
            time.sleep(0.05)
        return None
    finally:
        window.destroy()
        d.flush()


def opened(desk, record, what, process, title_part, timeout=90):
    """The window of a program just started (a check that it opened), or
    None, the program then stopped."""
    found = wait_for(lambda: desk.window_titled(title_part), timeout, step=0.5)
    if not record(bool(found), f"{what} opens", f"windows: {[(t, c) for _, t, c in desk.windows()]}"):
        desk.stop(process)
        return None
    # Its first drawing, under software rendering.
    time.sleep(3)
    return found[0]


def swipe_from(desk, point, dx, dy):
    """The swipe with the pointer put at point first."""
    desk.warp(*point)
    time.sleep(0.4)
    return desk.swipe_px(dx, dy)


def frame_geometry(desk, window):
    """The client window's corner and size on the screen."""
    g = window.get_geometry()
    x, y = desk.origin_of(window)
    return x, y, g.width, g.height


def check_xterm(desk, record, log):
    """A selection in xterm, then its window moved by its title bar; both
    with the swipe."""
    text = "selectme across the terminal line"
    term = desk.spawn("xterm", "-geometry", "80x10+200+200", "-fa", "Monospace", "-fs", "12", "-T", "swipedrag-xterm",
                      "-e", "sh", "-c", f"echo '{text}'; exec sleep 600")
    window = opened(desk, record, "xterm", term, "swipedrag-xterm", 60)
    if not window:
        return
    x, y, width, height = frame_geometry(desk, window)
    cell_w, cell_h = (width - 4) / 80, (height - 4) / 10
    seen = swipe_from(desk, (x + 2 + cell_w * 0.3, y + 2 + cell_h * 0.5), cell_w * 8, 0)
    selected = primary_selection(desk)
    log(f"xterm at {x},{y} {width}x{height}: cell {cell_w:.1f}x{cell_h:.1f}; selection {selected!r}; {describe(seen)}")
    record(bool(selected) and text.startswith(selected.strip()) and len(selected.strip()) >= 5,
           "in xterm, the swipe selects text along a line",
           f"the selection is {selected!r} (the line: {text!r}); {describe(seen)}")

    # The title bar: a press above the client's top edge, in the frame.
    seen = swipe_from(desk, (x + width / 2, y - 12), 150, 100)
    time.sleep(1)
    x2, y2, _, _ = frame_geometry(desk, window)
    log(f"xterm moved from {x},{y} to {x2},{y2}; {describe(seen)}")
    record(x2 - x >= 50 and y2 - y >= 30, "a swipe on xterm's title bar moves its window",
           f"the window was at {x},{y}, is at {x2},{y2}; {describe(seen)}")
    desk.stop(term)


def check_mousepad(desk, work, record, log):
    """A selection in Mousepad, then the selected block dragged further down;
    both with the swipe. The file is long and its lines wide, so that the
    drags land in text wherever the text view begins."""
    home = desk.session.user.pw_dir
    path = os.path.join(home, "drag.txt")
    lines = [f"line {n:03d} " + "abcdefghij" * 6 for n in range(120)]
    original = "\n".join(lines) + "\n"
    with open(path, "w") as f:
        f.write(original)
    os.chown(path, desk.session.user.pw_uid, -1)
    editor = desk.spawn("mousepad", path, log_to=os.path.join(work, "mousepad.log"))
    window = opened(desk, record, "Mousepad", editor, "drag.txt")
    if not window:
        return
    x, y, width, height = frame_geometry(desk, window)
    seen = swipe_from(desk, (x + 60, y + height / 2 - 60), 120, 90)
    selected = primary_selection(desk) or ""
    log(f"Mousepad at {x},{y} {width}x{height}: selection {selected[:80]!r}...; {describe(seen)}")
    if not record("\n" in selected and selected in original and len(selected) > 100,
                  "in Mousepad, the swipe selects text over several lines",
                  f"the selection is {selected!r}; {describe(seen)}"):
        desk.stop(editor)
        return
    # Inside the selection (a line it holds whole), dropped further down.
    seen = swipe_from(desk, (x + 30, y + height / 2 - 60 + 45), 0, 150)
    time.sleep(1)
    desk.key("ctrl+s")
    saved = wait_for(lambda: (read(path) or "") != original and read(path), 10, step=0.3) or read(path) or ""
    log(f"Mousepad after the block drag: {describe(seen)}; the file {'changed' if saved != original else 'unchanged'}")
    moved = saved != original and sorted(saved) == sorted(original) and selected in saved \
        and saved.index(selected) > original.index(selected)
    record(moved, "in Mousepad, the swipe drags the selected block further down",
           f"the block {selected[:60]!r}... at {original.index(selected)} before, "
           f"{saved.find(selected)} after; the file {'changed' if saved != original else 'is unchanged'}; "
           f"{describe(seen)}")
    desk.stop(editor)


def check_file_drop(desk, work, record, log):
    """A file dropped onto a folder in Thunar's list view, with the swipe:
    the file in the first row and folders in the rows below it (sorted by
    name, folders among the files), so that the drop lands on one of them
    however far within a few rows the swipe takes the pointer."""
    home = desk.session.user.pw_dir
    folder = os.path.join(home, "dragdir")
    targets = [os.path.join(folder, f"target-{n}") for n in range(1, 7)]
    moving = os.path.join(folder, "aa-moveme.txt")
    for target in targets:
        os.makedirs(target, exist_ok=True)
    with open(moving, "w") as f:
        f.write("a file to drag\n")
    for p in [folder, moving] + targets:
        os.chown(p, desk.session.user.pw_uid, -1)
    for prop, kind, value in (("/last-view", "string", "ThunarDetailsView"), ("/misc-folders-first", "bool", "false")):
        desk.session.run("xfconf-query", "-c", "thunar", "-p", prop, "-n", "-t", kind, "-s", value)
    files = desk.spawn("thunar", folder, log_to=os.path.join(work, "thunar.log"))
    window = opened(desk, record, "Thunar", files, "dragdir")
    if not window:
        return
    geometry = frame_geometry(desk, window)
    x, y, _, _ = geometry
    start = (x + THUNAR_NAME_X, y + THUNAR_FIRST_ROW_Y)
    seen = swipe_from(desk, start, 0, 3 * THUNAR_ROW_H)
    name = os.path.basename(moving)
    landed = lambda: [t for t in targets if os.path.exists(os.path.join(t, name))]
    done = wait_for(lambda: landed() and not os.path.exists(moving), SETTLE_S, step=0.3)
    log(f"Thunar at {geometry}: the file {'moved to ' + str(landed()) if done else 'stayed'}; {describe(seen)}")
    record(bool(done), "in Thunar, the swipe drops a file onto a folder",
           f"in the folder: {sorted(os.listdir(folder))}; in the folders: {landed() or 'nothing'}; window {geometry}, "
           f"the press at {start}; {describe(seen)}")
    desk.stop(files)


# Thunar 4.18's list view with its default settings, from the client
# window's corner: the name column, the middle of the first row, the rows'
# height.
THUNAR_NAME_X = 230
THUNAR_FIRST_ROW_Y = 106
THUNAR_ROW_H = 28


def browser_attempts():
    """How often each browser drag is made, and how many mouse-paced controls
    go with them: 3 and none, or what the host asked for
    (tests/vm/browser_drags.sh), with as many controls."""
    asked = (read("/mnt/in/browser-attempts") or "").strip()
    return (int(asked), int(asked)) if asked.isdigit() else (3, 0)


def check_applications(session, pad, record, log):
    """Thunar, Mousepad, xterm and Firefox in the session, with the swipe."""
    work = tempfile.mkdtemp(prefix="swipedrag-apps-")
    os.chmod(work, 0o755)
    observer = session.observer()
    desk = Desk(session, pad, observer)
    try:
        log(f"applications: pixels per mm of finger motion {desk.calibrate(log)}")
        check_file_drop(desk, work, record, log)
        check_mousepad(desk, work, record, log)
        check_xterm(desk, record, log)
        check_browser(desk, work, record, log, *browser_attempts())
    finally:
        desk.close()
        observer.close()
