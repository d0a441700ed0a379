#!/bin/bash
# The session part of a guest run (see session.py): sets up the user whose
# login shell starts the X session, then runs the checks.
#   session.sh OUT_DIR
set -euo pipefail
out=${1:?usage: session.sh OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
# Only when the package brings the session pieces.
if ! [ -f /etc/xdg/autostart/swipedrag.desktop ]; then
  echo "the package has no autostart entry; no session checks"
  exit 0
fi
useradd -m -s /bin/bash desk
# The second user on the seat, for the user switch: logged in on tty2 by
# getty's autologin, without an X session, not in the input group either.
useradd -m -s /bin/bash visit
# A user with no login at all, whose X server a system service starts (a
# kiosk): lingering, so that only its service manager runs, which systemd
# 256 and later list as a session of class "manager".
useradd -m -s /bin/bash kiosk
home=/home/desk
# The login shell on tty1 is the X session: an X server, DISPLAY for the user
# manager, and a session target that brings up graphical-session.target and
# xdg-desktop-autostart.target. It then stays, as a session does.
cat >"$home/.bash_profile" <<'PROFILE'
if [ "$(tty)" = /dev/tty1 ]; then
  Xvfb :0 -screen 0 4000x3000x24 -nolisten tcp >"$XDG_RUNTIME_DIR/xvfb.log" 2>&1 &
  for _ in $(seq 600); do [ -S /tmp/.X11-unix/X0 ] && break; sleep 0.1; done
  export DISPLAY=:0
  systemctl --user import-environment DISPLAY
  systemctl --user start swipedrag-vm-session.target
  exec sleep infinity
fi
PROFILE
mkdir -p "$home/.config/systemd/user"
cat >"$home/.config/systemd/user/swipedrag-vm-session.target" <<'TARGET'
[Unit]
Description=The VM suite's X session
BindsTo=graphical-session.target
Wants=xdg-desktop-autostart.target
TARGET
chown -R desk:desk "$home"
cd "$here"
exec python3 session.py "$out"
