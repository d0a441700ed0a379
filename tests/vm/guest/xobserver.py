# Watches the X server's master pointer through XInput2 on the root window (no
# window is ever mapped, so every pointer event goes there): motion with the
# pointer's position, and button presses and releases, each with the server's
# time and the CLOCK_MONOTONIC time of its arrival.
import threading
import time

from Xlib import display, error
from Xlib.ext import xinput

MASK = xinput.ButtonPressMask | xinput.ButtonReleaseMask | xinput.MotionMask
KIND = {xinput.ButtonPress: "press", xinput.ButtonRelease: "release", xinput.Motion: "motion"}


class Observer:
    def __init__(self, name):
        self.display = display.Display(name)
        self.opcode = self.display.query_extension("XInputExtension").major_opcode
        self.display.xinput_query_version()  # XI2 must be announced before selecting
        self.display.screen().root.xinput_select_events([(xinput.AllMasterDevices, MASK)])
        self.display.sync()
        self.events = []  # (arrival monotonic s, server ms, kind, x, y, button)
        self.closed = False  # the server closed the connection (it ended)
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                event = self.display.next_event()
            except (error.ConnectionClosedError, OSError):
                self.closed = True
                return
            now = time.monotonic()
            # XInput2's events come as generic events of the extension.
            if getattr(event, "extension", None) != self.opcode or getattr(event, "evtype", None) not in KIND:
                continue
            data = event.data
            with self.lock:
                self.events.append((now, data.time, KIND[event.evtype], data.root_x, data.root_y, data.detail))

    def since(self, start):
        with self.lock:
            return [e for e in self.events if e[0] >= start]

    def last_position(self):
        with self.lock:
            motions = [e for e in self.events if e[2] == "motion"]
        return (motions[-1][3], motions[-1][4]) if motions else None
