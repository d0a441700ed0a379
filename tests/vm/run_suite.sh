#!/usr/bin/env bash
# The VM suite: builds the package (the same build as the package check),
# builds or reuses the Debian 12 and 13 guest images, boots each with the
# package and the scenarios, and checks what the guests recorded; then the
# same for a Debian 12 desktop (LightDM, Xorg, Xfce) image with the desktop
# checks. Needs root (or sudo) for debootstrap. Prints one line per image:
#   vm debian-12 (libinput 1.22.1): N passed, M failed
# and, when the package has the session pieces, "vm debian-12 session: ...",
# and "vm debian-12 desktop (xfce, lightdm): ...".
#   tests/vm/run_suite.sh
# SWIPEDRAG_VM_SCENARIOS=a_plain,c_two plays only scenarios whose names contain
# one of these; SWIPEDRAG_VM_SUITES="bookworm desktop" boots only those guests
# (bookworm, trixie, desktop); SWIPEDRAG_VM_BROWSER_ATTEMPTS=10 makes each of
# the desktop's browser drags that often (tests/vm/browser_drags.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cd "$here/../.."
source scripts/deps.sh
# The package is built here too (scripts/build_package.sh): its
# Build-Depends, besides what the guests need.
need_build_depends
need_packages qemu-system-x86 debootstrap e2fsprogs python3
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)

suite_started=$(date +%s)
deb=$(scripts/build_package.sh)
# The guest has no network: the image gets the package's Depends by name (the
# first of each set of alternatives), and apt must find nothing more to do.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g' |
  grep -v '^$' | sort -u | tr '\n' ' ')
echo "package: $deb (Depends by name: $depends)"
# Read once: grep -q on a pipe from dpkg-deb would end it by SIGPIPE.
package_files=$(dpkg-deb -c "$deb")

suites=(${SWIPEDRAG_VM_SUITES:-bookworm trixie desktop})
# What each guest is: its Debian suite, the image builder's flavour, its memory.
declare -A suite_of=([bookworm]=bookworm [trixie]=trixie [desktop]=bookworm)
declare -A flavour_of=([desktop]=--desktop)
declare -A memory_of=([desktop]=3072)
declare -A name_of=([bookworm]=debian-12 [trixie]=debian-13 [desktop]="debian-12 desktop (xfce, lightdm)")
for s in "${suites[@]}"; do
  [ -n "${suite_of[$s]:-}" ] || { echo "vm: no guest named $s (bookworm, trixie, desktop)" >&2; exit 64; }
done
cores=$(nproc)
cpus=$((cores < 4 ? cores : 4))
# The guests at once only when each gets its vCPUs without sharing cores.
parallel=false
[ "$cores" -ge $((${#suites[@]} * cpus + 2)) ] && [ "${#suites[@]}" -gt 1 ] && parallel=true
runs=$(mktemp -d /tmp/swipedrag-vm.XXXXXX)
echo "runs in $runs; $cpus vCPUs per guest; the guests run $($parallel && echo "in parallel" || echo "one after the other")"

declare -A image
build_started=$(date +%s)
if $parallel; then
  for s in "${suites[@]}"; do
    "${sudo[@]}" "$here/build_image.sh" ${flavour_of[$s]:-} "${suite_of[$s]}" $depends \
      >"$runs/image-$s.path" 2>"$runs/image-$s.log" &
  done
  wait_failed=0
  for job in $(jobs -p); do wait "$job" || wait_failed=1; done
else
  wait_failed=0
  for s in "${suites[@]}"; do
    "${sudo[@]}" "$here/build_image.sh" ${flavour_of[$s]:-} "${suite_of[$s]}" $depends \
      >"$runs/image-$s.path" 2>"$runs/image-$s.log" || wait_failed=1
  done
fi
for s in "${suites[@]}"; do
  cat "$runs/image-$s.log"
  image[$s]=$(cat "$runs/image-$s.path")
done
[ "$wait_failed" -eq 0 ] || { echo "vm: an image could not be built" >&2; exit 1; }
echo "images ready in $(($(date +%s) - build_started)) s"

# One guest run: boot, and boot once more when the boot never reached the test
# script (multi-threaded TCG now and then crashes a guest kernel at boot).
run_guest() {  # run_guest SUITE
  local s=$1 attempt status
  for attempt in 1 2; do
    local run="$runs/$s-$attempt"
    mkdir -p "$run/in"
    cp "$deb" "$run/in/"
    cp -r "$here/guest" "$here/scenarios" "$run/in/"
    [ -n "${SWIPEDRAG_VM_SCENARIOS:-}" ] && echo "$SWIPEDRAG_VM_SCENARIOS" >"$run/in/only-scenarios"
    [ -n "${SWIPEDRAG_VM_BROWSER_ATTEMPTS:-}" ] && echo "$SWIPEDRAG_VM_BROWSER_ATTEMPTS" >"$run/in/browser-attempts"
    # The guest's script does the desktop checks instead of the scenarios.
    [ -n "${flavour_of[$s]:-}" ] && echo "$s" >"$run/in/desktop"
    status=0
    "${sudo[@]}" "$here/boot_vm.sh" "${image[$s]}" "$run" "$cpus" "${memory_of[$s]:-2048}" 2>"$run/boot.log" ||
      status=$?
    cat "$run/boot.log"
    if [ "$status" -eq 2 ] && [ "$attempt" -eq 1 ]; then
      echo "vm $s: the boot never reached the test script; booting once more (console: $run/console.log)"
      tail -n 15 "$run/console.log" 2>/dev/null | sed 's/^/    /' || true
      continue
    fi
    ln -sfn "$run" "$runs/$s"
    return "$status"
  done
}

guests_started=$(date +%s)
declare -A guest_status pids
if $parallel; then
  for s in "${suites[@]}"; do
    run_guest "$s" >"$runs/guest-$s.log" 2>&1 &
    pids[$s]=$!
  done
  for s in "${suites[@]}"; do
    guest_status[$s]=0
    wait "${pids[$s]}" || guest_status[$s]=$?
    cat "$runs/guest-$s.log"
  done
else
  for s in "${suites[@]}"; do
    guest_status[$s]=0
    run_guest "$s" >"$runs/guest-$s.log" 2>&1 || guest_status[$s]=$?
    cat "$runs/guest-$s.log"
  done
fi
echo "guests done in $(($(date +%s) - guests_started)) s"

failed=0
summary=()
# One group of checks of guest $s: check.py's report, kept in
# $runs/GROUP-$s.txt; its last line goes to the summary.
check_group() {  # check_group GROUP CHECK_PY_ARGUMENT...
  local report="$runs/$1-$s.txt" status=0
  shift
  python3 "$here/check.py" "$@" >"$report" || status=$?
  cat "$report"
  summary+=("$(tail -n 1 "$report")")
  [ "$status" -eq 0 ] || failed=1
}
export SWIPEDRAG_VM_SCENARIOS=${SWIPEDRAG_VM_SCENARIOS:-}
for s in "${suites[@]}"; do
  out="$runs/$s/out"
  name=${name_of[$s]}
  if [ "${guest_status[$s]}" -ne 0 ] || ! [ -f "$out/versions" ]; then
    case "${guest_status[$s]}" in
      2) what="the boot never reached the test script, twice" ;;
      3) what="the test script did not finish" ;;
      *) what="the guest run failed (status ${guest_status[$s]})" ;;
    esac
    # How it ended, and how far its checks came: their progress goes to the
    # guest's console as it happens, while their results are copied out
    # only at the end.
    ended=$(cat "$runs/$s/end" 2>/dev/null || echo "no record of how it ended")
    last_check=$(grep -a -E '^[a-z_]+: +[0-9]+\.[0-9]+ (ok|FAILED): ' "$runs/$s/console.log" 2>/dev/null |
      tail -n 1 | tr -d '\r' || true)
    last_step=$(grep -a -E '^[a-z_]+: +[0-9]+\.[0-9]+ ' "$runs/$s/console.log" 2>/dev/null | tail -n 1 | tr -d '\r' || true)
    what="$what ($ended); the last check reached: ${last_check:-none}"
    echo "vm $name: $what"
    echo "  its last step: ${last_step:-none}"
    echo "  the console's tail ($runs/$s/console.log):"
    tail -n 30 "$runs/$s/console.log" 2>/dev/null | tr -d '\r' | sed 's/^/    /' || true
    echo "  the guest's own log's tail ($out/guest.log):"
    tail -n 30 "$out/guest.log" 2>/dev/null | sed 's/^/    /' || true
    summary+=("vm $name: $what")
    failed=1
    # What the guest did record is still checked, below.
    [ -f "$out/versions" ] || continue
  fi
  echo "== vm $name"
  if [ -n "${flavour_of[$s]:-}" ]; then
    check_group desktop --desktop "$out" vm
    continue
  fi
  check_group check "$out" vm
  # The session checks, when the package has an autostart entry to prove.
  if grep -q '/etc/xdg/autostart/swipedrag.desktop$' <<<"$package_files"; then
    check_group session --session "$out" vm
  fi
done
echo "== vm summary ($(($(date +%s) - suite_started)) s in all; runs kept in $runs)"
printf '%s\n' "${summary[@]}"
exit "$failed"
