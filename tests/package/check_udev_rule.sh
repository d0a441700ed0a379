#!/usr/bin/env bash
# Checks which input devices the touchpad rule gives to the active user, with
# the real udev: `udevadm test` runs the rules on devices of a fake sysfs, in
# a mount namespace of its own, so that it works where no input device (and
# no udev daemon) is. udev's own input_id builtin (60-input-id.rules) reads
# the fake devices' capability bits, as it reads a real device's, and sets
# ID_INPUT_TOUCHPAD, ID_INPUT_KEY and ID_INPUT_KEYBOARD; then the rule
# decides. A clickpad alone gets the uaccess tag; a clickpad that also has
# keys, one that is also a keyboard (by its keys, or as the hardware
# database marks some), a mouse and a keyboard do not. Nothing of this
# system is changed: /sys, /dev, /run and the rules folders are replaced
# inside the namespace only. Needs root (or sudo) and udev's udevadm.
#   tests/package/check_udev_rule.sh [RULE_FILE]   (data/70-swipedrag-touchpad.rules)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh
need_packages "${UDEV_CHECK_PACKAGES[@]}"

rule=$(realpath "${1:-data/70-swipedrag-touchpad.rules}")
check_group=udev-rule
source tests/package/check.sh
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
work=$(mktemp -d /tmp/check-udev-rule.XXXXXX)
trap 'rm -rf "$work"' EXIT

# The rules udevadm test runs: udev's own that set the ID_INPUT_ properties,
# the rule under test, and one that marks a device a keyboard by its name, as
# an entry of the hardware database (60-input-id.hwdb) marks some by theirs.
mkdir -p "$work/rules"
cp /usr/lib/udev/rules.d/60-input-id.rules "$work/rules/"
cp "$rule" "$work/rules/"
cat >"$work/rules/61-marked-keyboard.rules" <<'RULES'
SUBSYSTEM=="input", KERNEL=="event*", ATTRS{name}=="Clickpad marked a keyboard", ENV{ID_INPUT_KEYBOARD}="1"
RULES

# One device a case: NAME|capabilities/ev|capabilities/key|capabilities/abs|
# capabilities/rel|properties|ID_INPUT_ properties udev must set|tagged uaccess.
# The bit masks are the kernel's: hexadecimal longs, the highest first.
# A clickpad: BTN_LEFT, BTN_TOOL_FINGER, BTN_TOUCH, the double and triple
# tap tools; ABS_X, ABS_Y and the multitouch slots; INPUT_PROP_POINTER and
# BUTTONPAD. Keys: KEY_VOLUMEDOWN and KEY_VOLUMEUP; a keyboard's KEY_ESC to
# KEY_S (the first 31 key bits, which input_id takes for a keyboard).
clickpad_keys="6420 10000 0 0 0 0"
clickpad_abs=260800000000003
cases=(
  "Clickpad|b|$clickpad_keys|$clickpad_abs|0|5|ID_INPUT_TOUCHPAD=1|yes"
  "Clickpad with volume keys|b|6420 10000 0 0 c000000000000 0|$clickpad_abs|0|5|ID_INPUT_TOUCHPAD=1 ID_INPUT_KEY=1|no"
  "Clickpad with a keyboard|b|6420 10000 0 0 0 fffffffe|$clickpad_abs|0|5|ID_INPUT_TOUCHPAD=1 ID_INPUT_KEY=1 ID_INPUT_KEYBOARD=1|no"
  "Clickpad marked a keyboard|b|$clickpad_keys|$clickpad_abs|0|5|ID_INPUT_TOUCHPAD=1 ID_INPUT_KEYBOARD=1|no"
  "Mouse|7|70000 0 0 0 0|0|3|0|ID_INPUT_MOUSE=1|no"
  "Keyboard|120013|0 0 0 0 fffffffe|0|0|0|ID_INPUT_KEYBOARD=1 ID_INPUT_KEY=1|no"
)

# Runs in the namespace: makes the fake sysfs with one input device and its
# event node per case, and prints each case's udevadm test output into
# $work/NUMBER.out.
cat >"$work/in-namespace.sh" <<'SCRIPT'
set -euo pipefail
work=$1
shift
# udev's database and the device links go into the namespace's /run and
# /dev; /dev keeps the few nodes udevadm opens.
mount --rbind /dev "$work/host-dev"
mount -t tmpfs none /dev
for node in null zero urandom random; do
  touch "/dev/$node"
  mount --bind "$work/host-dev/$node" "/dev/$node"
done
mount -t tmpfs none /run
mount -t tmpfs none /sys
mount --bind "$work/rules" /usr/lib/udev/rules.d
for dir in /etc/udev/rules.d /lib/udev/rules.d; do
  [ -d "$dir" ] && [ "$(realpath "$dir")" != /usr/lib/udev/rules.d ] && mount --bind "$work/empty" "$dir"
done
mkdir -p /sys/class/input
number=0
for case in "$@"; do
  IFS='|' read -r name ev key abs rel properties _ <<<"$case"
  number=$((number + 1))
  input=/sys/devices/virtual/input/input$((60 + number))
  event=$input/event$((60 + number))
  mkdir -p "$input/capabilities" "$event"
  ln -s ../../../../class/input "$input/subsystem"
  ln -s ../../../../../class/input "$event/subsystem"
  echo "$ev" >"$input/capabilities/ev"
  echo "$key" >"$input/capabilities/key"
  echo "$abs" >"$input/capabilities/abs"
  echo "$rel" >"$input/capabilities/rel"
  echo 0 >"$input/capabilities/msc"
  echo 0 >"$input/capabilities/sw"
  echo "$properties" >"$input/properties"
  echo "$name" >"$input/name"
  printf 'PRODUCT=18/2/7/1\nNAME="%s"\nPROP=%s\nEV=%s\nKEY=%s\nABS=%s\nREL=%s\n' \
    "$name" "$properties" "$ev" "$key" "$abs" "$rel" >"$input/uevent"
  printf 'MAJOR=13\nMINOR=%s\nDEVNAME=input/event%s\n' $((124 + number)) $((60 + number)) >"$event/uevent"
  echo "13:$((124 + number))" >"$event/dev"
  ln -s "../../devices/virtual/input/input$((60 + number))/event$((60 + number))" \
    "/sys/class/input/event$((60 + number))"
  # A tmpfs is not sysfs, which udev otherwise refuses.
  SYSTEMD_DEVICE_VERIFY_SYSFS=0 udevadm test --action=add "$event" >"$work/$number.out" 2>&1 || true
done
SCRIPT
mkdir -p "$work/host-dev" "$work/empty"
if ! "${sudo[@]}" unshare --mount --propagation private bash "$work/in-namespace.sh" "$work" "${cases[@]}" \
  >"$work/namespace.log" 2>&1; then
  cat "$work/namespace.log"
  check "udevadm test runs on a fake sysfs in a mount namespace" false
fi

number=0
for case in "${cases[@]}"; do
  IFS='|' read -r name _ _ _ _ _ expected tagged <<<"$case"
  number=$((number + 1))
  out=$work/$number.out
  # udevadm test ends with the device's properties, KEY=VALUE a line.
  set_by_udev=$(grep -E '^ID_INPUT[A-Z_]*=' "$out" 2>/dev/null | tr '\n' ' ' || true)
  missing=
  for property in $expected; do
    grep -qx -- "$property" "$out" 2>/dev/null || missing+=" $property"
  done
  check "udev's input_id takes the fake \"$name\" for what it is (sets: ${set_by_udev:-nothing}${missing:+; missing:$missing})" \
    test -z "$missing"
  current=$(sed -n 's/^CURRENT_TAGS=//p' "$out" 2>/dev/null || true)
  got=no
  [[ "$current" == *:uaccess:* ]] && got=yes
  if [ "$tagged" = yes ]; then
    check "the rule tags \"$name\" uaccess (tags: ${current:-none})" test "$got" = yes
  else
    check "the rule leaves \"$name\" untagged (tags: ${current:-none})" test "$got" = no
  fi
  [ -s "$out" ] || echo "  udevadm test printed nothing for \"$name\""
done

summary
[ "$failures" -eq 0 ]
