# Watches the X server's master pointer through XInput2 on the root window:
# each event has the CLOCK_MONOTONIC time of its arrival, the server's time,
# its kind ("press", "release" or "motion"), the pointer's x and y, and the
# button.
#
# By default it selects pointer events (no window is ever mapped on the test
# servers, so every pointer event goes to the root window), and x and y are the
# pointer's position. With raw=True it selects raw events instead: the input
# the server takes from its devices, whichever client the pointer events then
# go to. On a desktop, other clients listen on the root window too, and the
# one that holds the grab of a press gets its motion and release; a raw
# listener takes no part in that. There x and y add up the motions' deltas
# since the observer started. With keys=True as well, raw key presses and
# releases come too ("key" and "key-release", the keycode as the button), and
# each raw event ends with its source device's id.
#
# Closing an observer ends its connection, and close() says whether the X
# server has let the client go (still_a_client): python-xlib's close() alone
# does not, while the reader thread waits in select() on the socket, which
# keeps the kernel socket open and the server's client, with its selections,
# alive.
import os
import socket
import struct
import threading
import time

from Xlib import display, error
from Xlib.ext import res, xinput

MASK = xinput.ButtonPressMask | xinput.ButtonReleaseMask | xinput.MotionMask
KIND = {xinput.ButtonPress: "press", xinput.ButtonRelease: "release", xinput.Motion: "motion"}
RAW_MASK = xinput.RawButtonPressMask | xinput.RawButtonReleaseMask | xinput.RawMotionMask
RAW_KIND = {xinput.RawButtonPress: "press", xinput.RawButtonRelease: "release", xinput.RawMotion: "motion"}
RAW_KEY_MASK = xinput.RawKeyPressMask | xinput.RawKeyReleaseMask
RAW_KEY_KIND = {xinput.RawKeyPress: "key", xinput.RawKeyRelease: "key-release"}


def raw_event(data):
    """The server's time, the button and the x and y deltas of a raw event
    (its bytes after the event type; python-xlib leaves them unparsed)."""
    server_time, detail, _source, deltas = raw_event_with_source(data)
    return server_time, detail, deltas


def raw_event_with_source(data):
    """raw_event(), and the id of the device whose input it is."""
    data = data if isinstance(data, bytes) else data.encode("latin-1")
    server_time, detail, source, mask_words = struct.unpack_from("=IIHH", data, 2)
    mask = int.from_bytes(data[22:22 + 4 * mask_words], "little")
    values = 22 + 4 * mask_words
    deltas = [0.0, 0.0]
    for axis in (0, 1):
        if mask >> axis & 1:
            # Axes come in the order of their bits; x is bit 0, y bit 1.
            index = bin(mask & ((1 << axis) - 1)).count("1")
            integral, fraction = struct.unpack_from("=iI", data, values + 8 * index)
            deltas[axis] = integral + fraction / 2 ** 32
    return server_time, detail, source, deltas


class Observer:
    def __init__(self, name, raw=False, keys=False):
        self.name = name
        self.xauthority = os.environ.get("XAUTHORITY")  # for the server's client list, later
        self.display = display.Display(name)
        # The server's own id for this client: the base of its resources.
        self.client = self.display.display.info.resource_id_base
        self.still_a_client = None  # set by close()
        self.opcode = self.display.query_extension("XInputExtension").major_opcode
        # XI2 must be announced before selecting. A 2.0 client gets no raw
        # events while the pointer is grabbed; from 2.1 on it does.
        xinput.XIQueryVersion(display=self.display.display, opcode=self.opcode, major_version=2,
                              minor_version=2 if raw else 0)
        self.raw = raw
        self.keys = raw and keys
        mask = (RAW_MASK | (RAW_KEY_MASK if self.keys else 0)) if raw else MASK
        self.display.screen().root.xinput_select_events([(xinput.AllMasterDevices, mask)])
        self.display.sync()
        self.events = []  # (arrival monotonic s, server ms, kind, x, y, button)
        self.closed = False  # the server closed the connection (it ended)
        self.closing = False  # close() was called
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        x = y = 0.0
        kinds = ({**RAW_KIND, **RAW_KEY_KIND} if self.keys else RAW_KIND) if self.raw else KIND
        while True:
            try:
                event = self.display.next_event()
            except (error.ConnectionClosedError, OSError):
                self.closed = True
                return
            except Exception:
                # python-xlib's reader trips over a connection closed under it.
                if self.closing:
                    return
                raise
            now = time.monotonic()
            # XInput2's events come as generic events of the extension.
            if getattr(event, "extension", None) != self.opcode or getattr(event, "evtype", None) not in kinds:
                continue
            kind = kinds[event.evtype]
            if self.raw:
                server_time, button, source, (dx, dy) = raw_event_with_source(event.data)
                x, y = x + dx, y + dy
                entry = (now, server_time, kind, x, y, button) + ((source,) if self.keys else ())
            else:
                data = event.data
                entry = (now, data.time, kind, data.root_x, data.root_y, data.detail)
            with self.lock:
                self.events.append(entry)

    def close(self, limit_s=30.0):
        """Ends the connection: shuts the socket down, which wakes the reader
        from its select(), waits for the reader to end, then closes. Then
        waits, up to limit_s, until the X server no longer lists the client,
        and sets still_a_client."""
        self.closing = True
        try:
            self.display.display.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.thread.join(limit_s)
        try:
            self.display.close()
        except (error.ConnectionClosedError, OSError):
            pass
        deadline = time.monotonic() + limit_s
        while True:
            self.still_a_client = self.client in clients_of_this_process(self.name, self.xauthority)
            if not self.still_a_client or time.monotonic() > deadline:
                return
            time.sleep(0.2)

    def since(self, start):
        with self.lock:
            return [e for e in self.events if e[0] >= start]

    def last_position(self):
        with self.lock:
            motions = [e for e in self.events if e[2] == "motion"]
        return (motions[-1][3], motions[-1][4]) if motions else None


def clients_of_this_process(name, xauthority=None):
    """The clients of the X server on `name` that this process holds (the
    X-Resource extension's client ids with their PIDs), other than the
    connection that asks, which authenticates with the `xauthority` file if
    given. Only this process's clients count: the server gives a closed
    client's id to the next client that connects."""
    before = os.environ.get("XAUTHORITY")
    if xauthority:
        os.environ["XAUTHORITY"] = xauthority
    try:
        asking = display.Display(name)
    finally:
        if before is None:
            os.environ.pop("XAUTHORITY", None)
        else:
            os.environ["XAUTHORITY"] = before
    try:
        me = asking.display.info.resource_id_base
        reply = asking.res_query_client_ids([{"client": 0, "mask": res.LocalClientPIDMask}])
        return {i.spec.client for i in reply.ids if i.value and i.value[0] == os.getpid() and i.spec.client != me}
    finally:
        asking.close()
