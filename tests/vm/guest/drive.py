#!/usr/bin/python3
# The scenarios of the VM suite, in the guest: a virtual clickpad, a private
# Xvfb, and for each scenario a fresh /usr/bin/swipedrag run as the unprivileged
# user the way a user starts it (its own `stdbuf -o0 libinput debug-events`,
# through the capturing wrapper). Records, per scenario, the tool's lines with
# their times, what the X server saw and the program's end; the host checks it.
#   drive.py SCENARIO_DIR OUT_DIR USER [DISPLAY]
import json
import os
import pwd
import signal
import subprocess
import sys
import time

import clickpad
import xobserver

WRAPPER_DIR = "/run/swd/bin"
CENTER = (2000, 1500)


def log(text):
    print(f"drive: {text}", flush=True)


def wait_for(what, predicate, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise TimeoutError(f"timed out after {timeout} s waiting for {what}")


def udev_properties(node):
    out = subprocess.run(["udevadm", "info", "--query=property", node], capture_output=True, text=True).stdout
    return dict(line.split("=", 1) for line in out.splitlines() if "=" in line)


def start_xvfb(user, name):
    number = name.lstrip(":")
    server = subprocess.Popen(["Xvfb", name, "-screen", "0", "4000x3000x24", "-nolisten", "tcp"],
                              user=user.pw_uid, group=user.pw_gid, stdout=subprocess.DEVNULL,
                              stderr=open(f"/run/swd/xvfb{number}.log", "w"))
    wait_for("Xvfb's socket", lambda: os.path.exists(f"/tmp/.X11-unix/X{number}"), 60)
    return server


def run_scenario(path, out_dir, user, display_name, observer, pad):
    name = os.path.basename(path).rsplit(".", 1)[0]
    expects, steps = clickpad.parse(path)
    os.makedirs(out_dir, exist_ok=True)
    capture = os.path.join("/run/swd/capture", name + ".txt")
    open(capture, "wb").close()
    os.chown(capture, user.pw_uid, user.pw_gid)
    marks = []

    def mark(what):
        marks.append((time.monotonic(), what))

    # The pointer starts far from the screen's edges, so that no move is cut.
    warp = xobserver.display.Display(display_name)
    warp.screen().root.warp_pointer(*CENTER)
    warp.sync()
    position = warp.screen().root.query_pointer()
    warp.close()
    if (position.root_x, position.root_y) != CENTER:
        raise RuntimeError(f"the pointer is at {position.root_x},{position.root_y} after the warp")
    time.sleep(0.3)  # the warp's own motion event, if any, comes before the start

    env = {"PATH": f"{WRAPPER_DIR}:/usr/bin:/bin", "DISPLAY": display_name, "HOME": user.pw_dir,
           "USER": user.pw_name, "LANG": "C.UTF-8", "SWIPEDRAG_VM_CAPTURE": capture}
    stderr_path = os.path.join(out_dir, "stderr.txt")
    mark("start")
    program = subprocess.Popen(["/usr/bin/swipedrag"], env=env, cwd=user.pw_dir, user=user.pw_uid,
                               group=user.pw_gid, extra_groups=["input"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=open(stderr_path, "wb"),
                               start_new_session=True)

    def tool_is_ready():
        with open(capture, "rb") as f:
            return any(b"DEVICE_ADDED" in l and clickpad.NAME.encode() in l for l in f)

    try:
        wait_for("the tool's DEVICE_ADDED line of the clickpad", tool_is_ready, 60)
    except TimeoutError:
        processes = subprocess.run(["ps", "-eo", "pid,ppid,user,args"], capture_output=True, text=True).stdout
        with open(capture, "rb") as f:
            lines = f.read().decode(errors="replace")
        program.kill()
        raise TimeoutError(f"the tool printed no DEVICE_ADDED line of the clickpad within 60 s; "
                           f"program status {program.poll()}; its lines:\n{lines}\nprocesses:\n{processes}")
    time.sleep(0.5)  # the tool reads the device from now on
    mark("play")

    def send_signal(signame):
        mark(f"signal {signame}")
        program.send_signal(getattr(signal, "SIG" + signame))

    fingers = clickpad.Fingers(pad)
    clickpad.play(fingers, steps, send_signal, mark)
    mark("end")
    if program.poll() is None and "exit" not in expects:
        program.send_signal(signal.SIGTERM)
        mark("signal TERM (end of the scenario)")
    try:
        program.wait(timeout=10)
    except subprocess.TimeoutExpired:
        mark("the program did not end within 10 s of SIGTERM")
    exit_time = time.monotonic()
    try:
        os.killpg(program.pid, signal.SIGKILL)  # the wrapper and the tool, if still there
    except ProcessLookupError:
        pass
    time.sleep(0.2)
    with open(os.path.join(out_dir, "result.json"), "w") as f:
        json.dump({"scenario": name, "expects": expects, "marks": marks, "returncode": program.returncode,
                   "exit_time": exit_time, "xevents": observer.since(marks[0][0]), "center": CENTER}, f)
    with open(capture, "rb") as src, open(os.path.join(out_dir, "capture.txt"), "wb") as dst:
        dst.write(src.read())
    log(f"{name}: played, exit status {program.returncode}")


if __name__ == "__main__":
    scenario_dir, out_root, user_name = sys.argv[1:4]
    display_name = sys.argv[4] if len(sys.argv) > 4 else ":1"
    user = pwd.getpwnam(user_name)
    os.makedirs("/run/swd/capture", exist_ok=True)
    os.chmod("/run/swd/capture", 0o755)
    pad = clickpad.create()
    pad_node = pad.device.path
    wait_for("udev to tag the clickpad a touchpad",
             lambda: udev_properties(pad_node).get("ID_INPUT_TOUCHPAD") == "1", 60)
    subprocess.run(["udevadm", "settle", "--timeout=30"])
    log(f"clickpad at {pad_node}")
    server = start_xvfb(user, display_name)
    observer = None
    deadline = time.monotonic() + 60
    while observer is None:
        try:
            observer = xobserver.Observer(display_name)
        except Exception:  # the server is still starting
            if time.monotonic() > deadline:
                raise
            time.sleep(0.2)
    only = os.environ.get("SWIPEDRAG_VM_SCENARIOS", "")
    for file in sorted(os.listdir(scenario_dir)):
        if not file.endswith(".txt") or (only and not any(o in file for o in only.split(","))):
            continue
        try:
            run_scenario(os.path.join(scenario_dir, file), os.path.join(out_root, file[:-4]), user,
                         display_name, observer, pad)
        except Exception as error:  # recorded; the host reports it as that scenario's failure
            log(f"{file}: {error!r}")
            os.makedirs(os.path.join(out_root, file[:-4]), exist_ok=True)
            with open(os.path.join(out_root, file[:-4], "error.txt"), "w") as f:
                f.write(repr(error))
    server.terminate()
    server.wait(timeout=10)
