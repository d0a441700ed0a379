#!/bin/bash
# The desktop part of a guest run (see desktop.py): two users and LightDM's
# autologin of the first into Xfce, then the checks, which start LightDM.
#   desktop.sh OUT_DIR
set -euo pipefail
out=${1:?usage: desktop.sh OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
if ! [ -f /etc/xdg/autostart/swipedrag.desktop ]; then
  echo "the package has no autostart entry; no desktop checks"
  exit 0
fi
# Neither user is in the input group: the clickpad is theirs through the
# package's uaccess rule only. LightDM's PAM setup lets the autologin group
# in without a password at its start, and the nopasswdlogin group on a user
# switch, which otherwise asks the greeter for one.
groupadd -f autologin
groupadd -f nopasswdlogin
for user in desk visit; do
  useradd -m -s /bin/bash -G autologin,nopasswdlogin "$user"
  passwd -d "$user" >/dev/null
done
# Debian's lightdm.service starts only as the system's display manager.
echo /usr/sbin/lightdm >/etc/X11/default-display-manager
mkdir -p /etc/lightdm/lightdm.conf.d
cat >/etc/lightdm/lightdm.conf.d/50-swipedrag-vm.conf <<'CONF'
[Seat:*]
greeter-session=lightdm-gtk-greeter
user-session=xfce
autologin-user=desk
autologin-user-timeout=0
autologin-session=xfce
CONF
cd "$here"
exec python3 desktop.py "$out"
