# Sourced by the package checks, after check.sh: checks what a package's
# scripts do to touchpad access, running them directly with the stand-ins
# for udevadm, loginctl and systemd-detect-virt first on PATH. The caller
# defines
#   run_scriptlet EVENT    runs the package's scripts for EVENT: install (the
#                          first), upgrade, or remove; its output goes to the
#                          caller's stdout and stderr
# and calls
#   check_scriptlets LABEL WORK_DIR
# Each case runs in a state directory of its own ($STANDIN_STATE, exported).

scriptlet_stand_ins=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/stand-ins

# A new state directory for the stand-ins, under $scriptlet_work.
scriptlet_state() {  # scriptlet_state NAME: prints the directory
  mkdir -p "$scriptlet_work/$1/devices" "$scriptlet_work/$1/nodes"
  echo "$scriptlet_work/$1"
}

# Runs EVENT's scripts in STATE, with the output in STATE/output.
run_in_state() {  # run_in_state STATE EVENT
  (export STANDIN_STATE="$1" PATH="$scriptlet_stand_ins:$PATH" && unset DPKG_ROOT &&
    run_scriptlet "$2") >>"$1/output" 2>&1
}

# A stand-in device node, with the ACL that logind's uaccess gave the active
# users of seat0 (50003) and seat1 (50004), an administrator's entry (50001)
# and another tool's group entry (50005); its properties as udev has them.
scriptlet_device() {  # scriptlet_device STATE NAME PROPERTY...
  local state=$1 name=$2
  shift 2
  local node="$state/nodes/$name"
  : >"$node"
  setfacl -m u:50001:rw,u:50003:rw,u:50004:rw,g:50005:r "$node"
  {
    echo "DEVPATH=/devices/stand-in/$name"
    echo "DEVNAME=$node"
    echo "SUBSYSTEM=input"
    echo "ID_INPUT=1"
    printf '%s\n' "$@"
  } >"$state/devices/$name"
}
scriptlet_acl() {  # scriptlet_acl STATE NAME: the named entries, on one line
  getfacl -cp "$1/nodes/$2" 2>/dev/null | { grep -E '^(user|group):[0-9]+:' || true; } |
    sed 's/\t.*//' | tr '\n' ' ' | sed 's/ $//'
}
scriptlet_all_entries="user:50001:rw- user:50003:rw- user:50004:rw- group:50005:r--"
scriptlet_calls() {  # scriptlet_calls STATE: udevadm's calls
  cat "$1/udevadm.calls" 2>/dev/null || true
}
# Every udevadm trigger that sends an event selects touchpads, and only them.
triggers_touchpads_only() {  # triggers_touchpads_only CALLS
  local triggers
  triggers=$(grep '^udevadm trigger' <<<"$1" | grep -v -- '--dry-run' || true)
  [ -n "$triggers" ] &&
    ! grep -v -- '--subsystem-match=input .*--property-match=ID_INPUT_TOUCHPAD=1' <<<"$triggers" | grep -q .
}

reloads_and_triggers_touchpads() {  # reloads_and_triggers_touchpads CALLS
  has_lines "$1" "^udevadm control --reload" "^udevadm trigger .*--action=change" && triggers_touchpads_only "$1"
}
install_and_remove_in_state() {  # install_and_remove_in_state STATE
  run_in_state "$1" install && run_in_state "$1" remove
}

# The touchpads and a keyboard of one machine, tagged as udev VERSION shows
# a device whose rule is gone (untagged) or still there (tagged): TAGS alone
# before 247, TAGS with every tag ever set and CURRENT_TAGS after. With
# `removed`, the package's rule is gone now: the touchpads that only it
# tagged, event5 and event8, are tagged still, until a change event reaches
# them, as a real udev shows them.
scriptlet_devices_of_udev() {  # scriptlet_devices_of_udev STATE VERSION [removed]
  local state=$1 version=$2 removed=${3:-} untagged tagged name
  echo "$version" >"$state/udev-version"
  if [ "$version" -ge 247 ]; then
    untagged="TAGS=:seat:uaccess: CURRENT_TAGS=:seat:"
    tagged="TAGS=:seat:uaccess: CURRENT_TAGS=:seat:uaccess:"
  else
    untagged="TAGS=:seat:"
    tagged="TAGS=:seat:uaccess:"
  fi
  # shellcheck disable=SC2086 # one property a word
  {
    scriptlet_device "$state" event5 ID_INPUT_TOUCHPAD=1 $untagged
    scriptlet_device "$state" event6 ID_INPUT_TOUCHPAD=1 $tagged
    scriptlet_device "$state" event7 ID_INPUT_KEYBOARD=1 ID_INPUT_KEY=1 $untagged
    scriptlet_device "$state" event8 ID_INPUT_TOUCHPAD=1 ID_SEAT=seat1 $untagged
  }
  [ "$removed" = removed ] || return 0
  mkdir -p "$state/after-change"
  for name in event5 event8; do
    mv "$state/devices/$name" "$state/after-change/$name"
    sed "s/^\(CURRENT_\)\{0,1\}TAGS=:seat:\$/&uaccess:/" "$state/after-change/$name" >"$state/devices/$name"
  done
}

check_scriptlets() {  # check_scriptlets LABEL WORK_DIR
  local label=$1 state calls seen udev_version
  scriptlet_work=$2
  mkdir -p "$scriptlet_work"
  : >"$scriptlet_work/acl-probe"
  if ! setfacl -m u:50001:rw "$scriptlet_work/acl-probe" 2>/dev/null; then
    echo "skipped: $scriptlet_work does not take ACLs (setfacl failed), so $label's ACL take-back is not checked"
    return 0
  fi

  # The first installation.
  state=$(scriptlet_state install)
  scriptlet_devices_of_udev "$state" 252
  check "$label: the first installation's scripts succeed with udev running" run_in_state "$state" install
  calls=$(scriptlet_calls "$state")
  check "$label: the first installation reloads the rules, sends the touchpads a change event and waits for it" \
    has_lines "$calls" "^udevadm control --reload" "^udevadm trigger .*--action=change" "^udevadm settle"
  check "$label: the first installation's change event goes to touchpads only" triggers_touchpads_only "$calls" ||
    echo "  udevadm calls: $(tr '\n' ';' <<<"$calls")"
  check "$label: the first installation says to log out and in" grep -q "log out and in" "$state/output"
  seen=$(scriptlet_acl "$state" event5)
  check "$label: the first installation takes no ACL entry away (left: $seen)" test "$seen" = "$scriptlet_all_entries"

  state=$(scriptlet_state upgrade)
  scriptlet_devices_of_udev "$state" 252
  check "$label: an upgrade's scripts succeed" run_in_state "$state" upgrade
  check "$label: an upgrade does not say to log out and in" sh -c "! grep -q 'log out and in' '$state/output'"
  seen="$(scriptlet_acl "$state" event5) / $(scriptlet_acl "$state" event8)"
  check "$label: an upgrade takes no ACL entry away (left: $seen)" \
    test "$seen" = "$scriptlet_all_entries / $scriptlet_all_entries"

  # Removal, as each udev shows the tags: before CURRENT_TAGS (245, 246), with
  # it (247 and 249, Ubuntu 22.04's, as well as Debian 12's 252 and 13's 257).
  # The touchpads lose their tag only once the change event has been handled,
  # so the access is taken back only by scripts that look after it.
  for udev_version in 245 246 247 249 252 257; do
    state=$(scriptlet_state "remove-udev-$udev_version")
    scriptlet_devices_of_udev "$state" "$udev_version" removed
    check "$label, udev $udev_version: removal's scripts succeed" run_in_state "$state" remove
    calls=$(scriptlet_calls "$state")
    check "$label, udev $udev_version: removal reloads the rules and sends the touchpads, and only them, a change event" \
      reloads_and_triggers_touchpads "$calls" || echo "  udevadm calls: $(tr '\n' ';' <<<"$calls")"
    seen=$(scriptlet_acl "$state" event5)
    check "$label, udev $udev_version: removal takes seat0's active user's entry off a touchpad no rule tags any more, and keeps the others (left: $seen)" \
      test "$seen" = "user:50001:rw- user:50004:rw- group:50005:r--"
    seen=$(scriptlet_acl "$state" event8)
    check "$label, udev $udev_version: on a touchpad of seat1, removal takes that seat's active user's entry, not seat0's (left: $seen)" \
      test "$seen" = "user:50001:rw- user:50003:rw- group:50005:r--"
    seen="$(scriptlet_acl "$state" event6) / $(scriptlet_acl "$state" event7)"
    check "$label, udev $udev_version: removal keeps every entry of a touchpad another rule still tags, and of a keyboard (left: $seen)" \
      test "$seen" = "$scriptlet_all_entries / $scriptlet_all_entries"
  done

  # Where no udev daemon answers (a container), udevadm is only asked
  # whether one does.
  state=$(scriptlet_state no-daemon)
  : >"$state/no-daemon"
  scriptlet_devices_of_udev "$state" 252
  check "$label: the scripts of installation and removal succeed where no udev daemon runs" \
    install_and_remove_in_state "$state"
  calls=$(scriptlet_calls "$state")
  seen=$(scriptlet_acl "$state" event5)
  check "$label: where no udev daemon runs, udevadm is only pinged and the ACL stays (calls: $(tr '\n' ';' <<<"$calls") left: $seen)" \
    test "$(grep -vc -- '--ping' <<<"$calls"):$seen" = "0:$scriptlet_all_entries"

  # Chrooted into an image being built, even with the running system's udev
  # socket at hand: udev is not asked, and no ACL changes.
  state=$(scriptlet_state chroot)
  : >"$state/chroot"
  scriptlet_devices_of_udev "$state" 252
  check "$label: the scripts of installation and removal succeed in a chroot" \
    install_and_remove_in_state "$state"
  calls=$(scriptlet_calls "$state")
  seen="$(scriptlet_acl "$state" event5) / $(scriptlet_acl "$state" event8)"
  check "$label: in a chroot, no udevadm runs and no ACL changes${calls:+ (called: $(tr '\n' ';' <<<"$calls"))} (left: $seen)" \
    test "$calls:$seen" = ":$scriptlet_all_entries / $scriptlet_all_entries"
}
