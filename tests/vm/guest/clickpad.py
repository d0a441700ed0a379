# A virtual clickpad through uinput, as libinput takes it (100 x 60 mm, 40 units
# per mm, five slots, a button pad), and the player of finger scripts.
import re
import time

from evdev import AbsInfo, UInput
from evdev import ecodes as e

UNITS_PER_MM = 40
WIDTH_MM, HEIGHT_MM = 100, 60
FRAME_S = 0.010
MIN_FRAME_GAP_S = 0.008
NAME = "swipedrag-vm clickpad"
TOOL_BY_COUNT = {1: e.BTN_TOOL_FINGER, 2: e.BTN_TOOL_DOUBLETAP, 3: e.BTN_TOOL_TRIPLETAP,
                 4: e.BTN_TOOL_QUADTAP, 5: e.BTN_TOOL_QUINTTAP}


def create(name=NAME):
    def axis(mm):
        return AbsInfo(value=0, min=0, max=mm * UNITS_PER_MM, fuzz=0, flat=0, resolution=UNITS_PER_MM)

    capabilities = {
        e.EV_KEY: [e.BTN_LEFT, e.BTN_TOUCH] + list(TOOL_BY_COUNT.values()),
        e.EV_ABS: [
            (e.ABS_X, axis(WIDTH_MM)),
            (e.ABS_Y, axis(HEIGHT_MM)),
            (e.ABS_MT_SLOT, AbsInfo(0, 0, 4, 0, 0, 0)),
            (e.ABS_MT_TRACKING_ID, AbsInfo(0, 0, 65535, 0, 0, 0)),
            (e.ABS_MT_POSITION_X, axis(WIDTH_MM)),
            (e.ABS_MT_POSITION_Y, axis(HEIGHT_MM)),
        ],
    }
    return UInput(capabilities, name=name, vendor=0x1234, product=0x5678,
                  input_props=[e.INPUT_PROP_POINTER, e.INPUT_PROP_BUTTONPAD])


class Fingers:
    """Slots 0..4 of the pad; positions in mm."""

    def __init__(self, device):
        self.device = device
        self.down = {}  # slot -> [x_mm, y_mm]
        self.next_tracking_id = 1
        self.tool = None

    def _position(self, slot):
        x, y = self.down[slot]
        self.device.write(e.EV_ABS, e.ABS_MT_SLOT, slot)
        self.device.write(e.EV_ABS, e.ABS_MT_POSITION_X, round(x * UNITS_PER_MM))
        self.device.write(e.EV_ABS, e.ABS_MT_POSITION_Y, round(y * UNITS_PER_MM))

    def _frame(self):
        count = len(self.down)
        tool = TOOL_BY_COUNT.get(count)
        if tool != self.tool:
            if self.tool is not None:
                self.device.write(e.EV_KEY, self.tool, 0)
            if tool is not None:
                self.device.write(e.EV_KEY, tool, 1)
            if (self.tool is None) != (tool is None):
                self.device.write(e.EV_KEY, e.BTN_TOUCH, 1 if tool else 0)
            self.tool = tool
        if self.down:
            x, y = self.down[min(self.down)]
            self.device.write(e.EV_ABS, e.ABS_X, round(x * UNITS_PER_MM))
            self.device.write(e.EV_ABS, e.ABS_Y, round(y * UNITS_PER_MM))
        self.device.syn()

    def land(self, placements):
        for slot, x, y in placements:
            self.down[slot] = [x, y]
            self.device.write(e.EV_ABS, e.ABS_MT_SLOT, slot)
            self.device.write(e.EV_ABS, e.ABS_MT_TRACKING_ID, self.next_tracking_id)
            self.next_tracking_id += 1
            self._position(slot)
        self._frame()

    def move(self, slots, dx, dy):
        for slot in slots:
            self.down[slot][0] += dx
            self.down[slot][1] += dy
            self._position(slot)
        self._frame()

    def lift(self, slots):
        for slot in slots:
            del self.down[slot]
            self.device.write(e.EV_ABS, e.ABS_MT_SLOT, slot)
            self.device.write(e.EV_ABS, e.ABS_MT_TRACKING_ID, -1)
        self._frame()


# --- finger scripts -------------------------------------------------------------
# One step a line (after "#" is a comment):
#   land 0@30,20 1@45,20 2@60,20     fingers (slot@x_mm,y_mm) land in one frame
#   move 40 frames 0,1,2 by +0.3,+0.1  each 10 ms frame moves those fingers
#   lift 0,1,2                        those fingers lift in one frame
#   pause 250 ms                      nothing for that long
#   signal TERM                       the program gets that signal
#   expect KEY VALUE...               the outcome the behaviour rules give
def parse(path):
    expects, steps = {}, []
    for number, raw in enumerate(open(path), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        where = f"{path}:{number}"
        if words[0] == "expect":
            expects[words[1]] = words[2:]
        elif words[0] == "land":
            placements = []
            for word in words[1:]:
                m = re.fullmatch(r"(\d)@([\d.]+),([\d.]+)", word)
                if not m:
                    raise ValueError(f"{where}: bad placement {word!r}")
                placements.append((int(m[1]), float(m[2]), float(m[3])))
            steps.append(("land", placements))
        elif words[0] == "move" and len(words) == 6 and words[2] == "frames" and words[4] == "by":
            dx, dy = (float(v) for v in words[5].split(","))
            steps.append(("move", int(words[1]), [int(s) for s in words[3].split(",")], dx, dy))
        elif words[0] == "lift" and len(words) == 2:
            steps.append(("lift", [int(s) for s in words[1].split(",")]))
        elif words[0] == "pause" and len(words) == 3 and words[2] == "ms":
            steps.append(("pause", int(words[1])))
        elif words[0] == "signal" and len(words) == 2:
            steps.append(("signal", words[1]))
        else:
            raise ValueError(f"{where}: can not read {line!r}")
    return expects, steps


def play(fingers, steps, on_signal, mark):
    """Plays the steps with one frame every 10 ms. A frame that comes late is
    not made up for by sending the next ones sooner: frames closer together
    than a real touchpad's look to libinput like a finger that jumped (it
    then logs a "kernel bug" line and drops the touch's motion)."""
    deadline = time.monotonic()

    def wait_frame():
        nonlocal deadline
        now = time.monotonic()
        deadline = max(deadline + FRAME_S, now + MIN_FRAME_GAP_S)
        time.sleep(deadline - now)

    for step in steps:
        kind = step[0]
        if kind == "land":
            fingers.land(step[1])
            mark(f"land {len(step[1])}")
            wait_frame()
        elif kind == "move":
            _, frames, slots, dx, dy = step
            for _ in range(frames):
                fingers.move(slots, dx, dy)
                wait_frame()
        elif kind == "lift":
            fingers.lift(step[1])
            mark(f"lift {len(step[1])}")
            wait_frame()
        elif kind == "pause":
            deadline += step[1] / 1000.0
            delay = deadline - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        elif kind == "signal":
            on_signal(step[1])
            deadline = time.monotonic()
