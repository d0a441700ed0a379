# Every fork (processes and threads), exec and process exit on the guest while
# it runs, through the kernel's process events connector (netlink, needs
# root): a process that lives for a millisecond between two looks at /proc is
# still seen. Each event is kept with what /proc told about it at once: its
# cgroup, its command name and, for an exec, its command line; an exit keeps
# its wait status, which tells how a process ended whose parent (a session
# manager, say) never says.
import socket
import struct
import threading
import time

NETLINK_CONNECTOR = 11
CN_IDX_PROC = 1
CN_VAL_PROC = 1
PROC_CN_MCAST_LISTEN = 1
PROC_CN_MCAST_IGNORE = 2
NLMSG_DONE = 3
PROC_EVENT_FORK = 0x00000001
PROC_EVENT_EXEC = 0x00000002
PROC_EVENT_EXIT = 0x80000000
NLMSG_HEADER = struct.Struct("=IHHII")
CN_MSG = struct.Struct("=IIIIHH")
PROC_EVENT_HEADER = struct.Struct("=IIQ")


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except OSError:
        return None


def cgroup_of(pid):
    text = read(f"/proc/{pid}/cgroup")
    if not text:
        return None
    for line in text.splitlines():
        if line.startswith("0::"):
            return line[3:]
    return None


class Event:
    def __init__(self, when, kind, pid, tid, parent, status=None):
        self.when = when
        self.kind = kind  # "process", "thread" (forks), "exec" or "exit" (of a whole process)
        self.status = status  # an exit's wait status: the exit code << 8, or the signal
        self.pid = pid  # the thread group
        self.tid = tid
        self.parent = parent  # the forking thread group (forks only)
        # Read at once; a process that is already gone has its parent's
        # cgroup, which it inherited.
        self.cgroup = cgroup_of(tid) or cgroup_of(pid) or (cgroup_of(parent) if parent else None) or "?"
        self.comm = (read(f"/proc/{tid}/comm") or "?").strip()
        self.parent_comm = (read(f"/proc/{parent}/comm") or "?").strip() if parent else ""
        self.args = ""
        if kind == "exec":
            self.args = (read(f"/proc/{pid}/cmdline") or "").replace("\0", " ").strip()

    def __str__(self):
        what = {"process": "new process", "thread": "new thread", "exec": "exec", "exit": "exit of"}[self.kind]
        parent = f" of {self.parent} ({self.parent_comm})" if self.parent else ""
        args = f" [{self.args}]" if self.args else ""
        ended = f" ({self.ending()})" if self.kind == "exit" else ""
        return f"{what} {self.tid} {self.comm}{parent}{args}{ended} in {self.cgroup}"

    def ending(self):
        if self.status & 0x7f:
            return f"killed by signal {self.status & 0x7f}"
        return f"status {self.status >> 8}"


class ProcWatch:
    def __init__(self):
        self.sock = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, NETLINK_CONNECTOR)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.bind((0, CN_IDX_PROC))
        self.events = []
        self.overruns = 0
        self.lock = threading.Lock()
        self._request(PROC_CN_MCAST_LISTEN)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _request(self, op):
        payload = struct.pack("=I", op)
        message = CN_MSG.pack(CN_IDX_PROC, CN_VAL_PROC, 0, 0, len(payload), 0) + payload
        header = NLMSG_HEADER.pack(NLMSG_HEADER.size + len(message), NLMSG_DONE, 0, 0,
                                   self.sock.getsockname()[0])
        self.sock.send(header + message)

    def _run(self):
        offset = NLMSG_HEADER.size + CN_MSG.size
        while True:
            try:
                data = self.sock.recv(65536)
            except OSError as error:
                if error.errno == 105:  # ENOBUFS: the kernel dropped events
                    with self.lock:
                        self.overruns += 1
                    continue
                return
            now = time.monotonic()
            if len(data) < offset + PROC_EVENT_HEADER.size:
                continue
            what, _, _ = PROC_EVENT_HEADER.unpack_from(data, offset)
            body = offset + PROC_EVENT_HEADER.size
            event = None
            if what == PROC_EVENT_FORK:
                _, parent, tid, pid = struct.unpack_from("=iiii", data, body)
                event = Event(now, "process" if tid == pid else "thread", pid, tid, parent)
            elif what == PROC_EVENT_EXEC:
                tid, pid = struct.unpack_from("=ii", data, body)
                event = Event(now, "exec", pid, tid, None)
            elif what == PROC_EVENT_EXIT:
                tid, pid, status, _ = struct.unpack_from("=iiII", data, body)
                if tid == pid:  # each thread ends with an event of its own
                    event = Event(now, "exit", pid, tid, None, status)
            if event:
                with self.lock:
                    self.events.append(event)

    def since(self, start, cgroup_prefix=None):
        """The events from that time on, of cgroups under that prefix."""
        with self.lock:
            events = list(self.events)
        return [e for e in events if e.when >= start
                and (cgroup_prefix is None or e.cgroup.startswith(cgroup_prefix))]

    def overruns_since_start(self):
        with self.lock:
            return self.overruns
