# The touchpad access that the package's scripts apply and take back, and
# what they tell the installer: one copy for the Debian, Arch and RPM
# packages. packaging/assemble_scriptlet.sh puts it into each script at build
# time, since a removal script runs after the package's files are gone and
# can not read them. POSIX sh, as dpkg and rpm run it; pacman runs it in bash.

# Only on the system that runs: an installation into another root (dpkg's
# DPKG_ROOT, or rpm and pacman run chrooted into an image being built) must
# leave this system's devices alone. udevadm can only ask a running udev
# daemon; in a chroot or a container there is none, and the rule takes effect
# at the next boot there.
swipedrag_root_is_running_system() {
  [ -z "${DPKG_ROOT:-}" ] || return 1
  if command -v systemd-detect-virt >/dev/null 2>&1 &&
    systemd-detect-virt --quiet --chroot 2>/dev/null; then
    return 1
  fi
  command -v udevadm >/dev/null 2>&1 && udevadm control --ping --timeout=5 >/dev/null 2>&1
}

# Applies the rule as it is now (there, or gone) to the touchpads plugged in,
# and to no other device, and waits until udev has done so.
swipedrag_apply_rule_to_touchpads() {
  udevadm control --reload || true
  udevadm trigger --subsystem-match=input --property-match=ID_INPUT_TOUCHPAD=1 --action=change || true
  udevadm settle --timeout=10 || true
}

# The uid of the user of the active session on the seat SEAT, as logind's
# uaccess rule gave it an entry on the seat's devices.
swipedrag_active_user_of_seat() {  # SEAT
  command -v loginctl >/dev/null 2>&1 || return 0
  swipedrag_session=$(loginctl show-seat "$1" --property=ActiveSession --value 2>/dev/null) || return 0
  [ -n "$swipedrag_session" ] || return 0
  loginctl show-session "$swipedrag_session" --property=User --value 2>/dev/null || true
}

# A change event no longer tags the touchpads uaccess once the rule is gone,
# but nothing then takes away the entry that logind's seat rules put in the
# device node's ACL. That one entry goes: the one of the active user of the
# touchpad's own seat (ID_SEAT, seat0 when unset), unless another rule still
# tags the device; entries of an administrator or of other tools stay.
swipedrag_revoke_touchpad_access() {
  command -v setfacl >/dev/null 2>&1 || return 0
  # Since udev 247, TAGS keeps every tag a device ever had, and CURRENT_TAGS
  # (absent when empty) has those of the last event; before, TAGS had those.
  swipedrag_tags_key=CURRENT_TAGS
  swipedrag_udev=$(udevadm --version 2>/dev/null | sed -n '1s/^\([0-9]*\).*/\1/p')
  [ "${swipedrag_udev:-0}" -ge 247 ] || swipedrag_tags_key=TAGS
  udevadm trigger --dry-run --verbose --subsystem-match=input --property-match=ID_INPUT_TOUCHPAD=1 2>/dev/null |
    while read -r swipedrag_device; do
      swipedrag_properties=$(udevadm info --query=property --path="$swipedrag_device" 2>/dev/null) || continue
      swipedrag_tags=$(printf '%s\n' "$swipedrag_properties" | sed -n "s/^$swipedrag_tags_key=//p")
      case "$swipedrag_tags" in *:uaccess:*) continue ;; esac
      swipedrag_node=$(printf '%s\n' "$swipedrag_properties" | sed -n 's/^DEVNAME=//p')
      [ -e "$swipedrag_node" ] || continue
      swipedrag_seat=$(printf '%s\n' "$swipedrag_properties" | sed -n 's/^ID_SEAT=//p')
      swipedrag_uid=$(swipedrag_active_user_of_seat "${swipedrag_seat:-seat0}")
      [ -n "$swipedrag_uid" ] || continue
      setfacl -x "u:$swipedrag_uid" "$swipedrag_node" 2>/dev/null || true
    done
}

# After the first installation only: after an upgrade the sessions go on with
# the swipedrag they have, and the next login starts the new one.
swipedrag_first_install_message() {
  echo "swipedrag: log out and in again to start it with your X11 session" \
    "(or run swipedrag-session in that session now)."
}
