#!/bin/sh
# Prints the package script SCRIPT with its line "#@touchpad-access@" replaced
# by packaging/touchpad-access.sh, the one copy of what the Debian, Arch and
# RPM scripts share. Used at build time by debian/rules, the spec and
# scripts/build_arch_package.sh, and by the checks that run the scripts.
#   packaging/assemble_scriptlet.sh SCRIPT
set -eu
script=${1:?usage: assemble_scriptlet.sh SCRIPT}
shared="$(dirname "$0")/touchpad-access.sh"
grep -qx '#@touchpad-access@' "$script" || {
  echo "assemble_scriptlet: $script has no line #@touchpad-access@" >&2
  exit 1
}
awk -v shared="$shared" '
  $0 == "#@touchpad-access@" { while ((getline line < shared) > 0) print line; next }
  { print }' "$script"
