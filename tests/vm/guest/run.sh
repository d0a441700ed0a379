#!/bin/bash
# Runs in the guest as root, started by the image's entry unit with the run
# directory's inputs on /mnt/in (read-only: the package, these scripts, the
# scenarios) and its outputs on /mnt/out. Everything is written to tmpfs
# (/run/swd) during the run, since writing over 9p under TCG is slow enough to
# make libinput lag, and copied to /mnt/out at the end.
set -euo pipefail
in=/mnt/in
work=/run/swd
results=$work/out
# A tmpfs of its own: /run is mounted noexec, and the wrapper must run from it.
mkdir -p "$work"
mount -t tmpfs -o mode=0755,size=512m swipedrag-vm "$work"
mkdir -p "$results" "$work/bin"
chmod 755 "$work/bin"
copy_out() { cp -r "$results/." /mnt/out/; sync; }
trap copy_out EXIT
# The guest's own limit ends this script with SIGTERM: what it has recorded
# by then is copied out too.
trap 'exit 143' TERM
export PYTHONDONTWRITEBYTECODE=1 LC_ALL=C.UTF-8
# A subset of the scenarios, when the host asked for one.
if [ -f "$in/only-scenarios" ]; then
  export SWIPEDRAG_VM_SCENARIOS=$(cat "$in/only-scenarios")
fi

{
  echo "libinput=$(libinput --version)"
  echo "debian=$(cat /etc/debian_version)"
  echo "kernel=$(uname -r)"
  echo "cpus=$(nproc)"
} >"$results/versions"
cat "$results/versions"

# --- the package, with apt, offline -------------------------------------------
# The guest has no network: the image holds the package's Depends by name.
# apt's plan must install the package and nothing else; that proves the
# Depends (names and versions) are met by the distribution's packages.
# A touchpad that is there before the package: its rule reaches it only
# through postinst's change event, as it does a laptop's built-in touchpad.
python3 "$in/guest/early_pad.py" "$results/early-pad" </dev/null >"$results/early-pad.log" 2>&1 &
for _ in $(seq 100); do [ -s "$results/early-pad" ] && break; sleep 0.2; done
udevadm settle --timeout=30 || true
echo "a touchpad before the package: $(cat "$results/early-pad" 2>/dev/null || echo none)"

cp "$in"/swipedrag_*.deb "$work/"
deb=$(ls "$work"/swipedrag_*.deb)
apt-get -s install "$deb" >"$results/apt-plan.txt" 2>&1 || true
DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >"$results/apt-install.txt" 2>&1 &&
  echo 0 >"$results/apt-install.status" || echo $? >"$results/apt-install.status"
dpkg-query -W -f='${Status}\n' swipedrag >"$results/dpkg-status.txt" 2>&1 || true
echo "apt install: status $(cat "$results/apt-install.status"), $(cat "$results/dpkg-status.txt")"

# X servers of several users share this directory; it must be root's, 1777.
mkdir -p /tmp/.X11-unix
chmod 1777 /tmp/.X11-unix

# --- the desktop guest: LightDM, Xorg and Xfce instead of the scenarios and
# the simulated session
if [ -f "$in/desktop" ]; then
  timeout 900 "$in/guest/desktop.sh" "$results/desktop" 2>&1 | tee "$results/desktop.log" >/dev/console ||
    echo "desktop.sh ended with status $?" | tee -a "$results/desktop.log"
  echo finished >"$results/finished"
  exit 0
fi

# --- the scenarios: the user may read input devices through the group
useradd -m -s /bin/bash swipe
install -m 755 "$in/guest/libinput" "$work/bin/libinput"
cd "$in/guest"
# Its progress goes to the serial console too, which the host keeps.
timeout 900 python3 drive.py "$in/scenarios" "$results/scenarios" swipe :1 2>&1 |
  tee "$results/drive.log" >/dev/console || echo "drive.py ended with status $?" | tee -a "$results/drive.log"

# --- the session: started by the package's own mechanism, touchpad access by
# the package's udev rule (only when the package has them)
if [ -x "$in/guest/session.sh" ]; then
  timeout 600 "$in/guest/session.sh" "$results/session" 2>&1 | tee "$results/session.log" >/dev/console ||
    echo "session.sh ended with status $?" | tee -a "$results/session.log"
fi
echo finished >"$results/finished"
