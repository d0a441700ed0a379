#!/usr/bin/env bash
# Boots one guest image under QEMU (TCG: the host's KVM can not boot a stock
# kernel) with RUN_DIR/in shared read-only and RUN_DIR/out writable over 9p,
# and waits, within bounds, until the guest powers itself off.
#   tests/vm/boot_vm.sh IMAGE_DIR RUN_DIR CPUS [MEMORY_MIB]
# Exit status: 0 the guest's test script ran to its end (results in
# RUN_DIR/out); 2 the boot never reached the test script; 3 the script started
# but did not finish. The serial console is in RUN_DIR/console.log.
# How the guest ended, when it did not finish, is one line in RUN_DIR/end:
# killed here at the limit, powered off by its entry script (with run.sh's
# status: 124 is the guest's own limit), powered off by something else, or
# crashed (the kernel's panic or oops line).
set -euo pipefail
image=${1:?usage: boot_vm.sh IMAGE_DIR RUN_DIR CPUS}
run=${2:?}
cpus=${3:?}
memory=${4:-2048}
boot_timeout=${SWIPEDRAG_VM_BOOT_TIMEOUT:-420}
run_timeout=${SWIPEDRAG_VM_RUN_TIMEOUT:-1500}
mkdir -p "$run/out"
rm -f "$run/out/guest-started" "$run/out/finished"

qemu-system-x86_64 -accel tcg,thread=multi -cpu max -smp "$cpus" -m "$memory" \
  -kernel "$image/vmlinuz" -initrd "$image/initrd.img" \
  -append "root=/dev/vda rw console=ttyS0 init=/lib/systemd/systemd panic=1 net.ifnames=0" \
  -drive "file=$image/root.img,format=raw,if=virtio,snapshot=on" \
  -virtfs "local,path=$run/in,mount_tag=input,security_model=none,readonly=on" \
  -virtfs "local,path=$run/out,mount_tag=output,security_model=none" \
  -vga std -nic none -display none -serial "file:$run/console.log" -monitor none -no-reboot \
  </dev/null >"$run/qemu.log" 2>&1 &
qemu=$!
trap 'kill "$qemu" 2>/dev/null || true' EXIT

started=$(date +%s)
rm -f "$run/end"
# How a guest that did not finish ended, from its console: one line.
how_it_ended() {
  local console="$run/console.log" crash entry
  crash=$(grep -a -m1 -E 'Kernel panic|Oops|BUG: |general protection fault|segfault at .* in (systemd|init)' "$console" 2>/dev/null || true)
  entry=$(grep -a -o 'swipedrag-vm-entry: run.sh ended with [0-9]*' "$console" 2>/dev/null | tail -n 1 || true)
  crash=${crash//$'\r'/}
  if [ -n "$entry" ]; then
    local code=${entry##* }
    echo "powered off by its script: run.sh ended with $code$([ "$code" = 124 ] && echo " (the guest's own limit of 1500 s)")${crash:+; the kernel said: $crash}"
  elif [ -n "$crash" ]; then
    echo "crashed: $crash"
  elif grep -a -q 'reboot: Power down' "$console" 2>/dev/null; then
    echo "powered off, not by its script"
  else
    echo "ended with no power-off on its console (qemu: $(tail -n 1 "$run/qemu.log" 2>/dev/null))"
  fi
}
while ! [ -f "$run/out/guest-started" ]; do
  if ! kill -0 "$qemu" 2>/dev/null; then
    how_it_ended >"$run/end"
    echo "boot_vm: the guest ended before its test script started: $(cat "$run/end")" >&2
    exit 2
  fi
  if [ $(($(date +%s) - started)) -ge "$boot_timeout" ]; then
    echo "killed at the limit of $boot_timeout s for the boot" >"$run/end"
    echo "boot_vm: the test script did not start within $boot_timeout s" >&2
    exit 2
  fi
  sleep 1
done
echo "boot_vm: the test script started after $(($(date +%s) - started)) s" >&2
while kill -0 "$qemu" 2>/dev/null; do
  if [ $(($(date +%s) - started)) -ge "$run_timeout" ]; then
    echo "killed at the limit of $run_timeout s for the run" >"$run/end"
    echo "boot_vm: the guest did not power off within $run_timeout s" >&2
    exit 3
  fi
  sleep 1
done
wait "$qemu" || true
trap - EXIT
echo "boot_vm: the guest powered off after $(($(date +%s) - started)) s" >&2
if ! [ -f "$run/out/finished" ]; then
  echo "$(how_it_ended) after $(($(date +%s) - started)) s" >"$run/end"
  echo "boot_vm: the guest ended before its script was done: $(cat "$run/end")" >&2
  exit 3
fi
