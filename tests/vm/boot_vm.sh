#!/usr/bin/env bash
# Boots one guest image under QEMU (TCG: the host's KVM can not boot a stock
# kernel) with RUN_DIR/in shared read-only and RUN_DIR/out writable over 9p,
# and waits, within bounds, until the guest powers itself off.
#   tests/vm/boot_vm.sh IMAGE_DIR RUN_DIR CPUS [MEMORY_MIB]
# Exit status: 0 the guest's test script ran to its end (results in
# RUN_DIR/out); 2 the boot never reached the test script; 3 the script started
# but did not finish in time. The serial console is in RUN_DIR/console.log.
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
while ! [ -f "$run/out/guest-started" ]; do
  if ! kill -0 "$qemu" 2>/dev/null; then
    echo "boot_vm: the guest ended before its test script started" >&2
    exit 2
  fi
  if [ $(($(date +%s) - started)) -ge "$boot_timeout" ]; then
    echo "boot_vm: the test script did not start within $boot_timeout s" >&2
    exit 2
  fi
  sleep 1
done
echo "boot_vm: the test script started after $(($(date +%s) - started)) s" >&2
while kill -0 "$qemu" 2>/dev/null; do
  if [ $(($(date +%s) - started)) -ge "$run_timeout" ]; then
    echo "boot_vm: the guest did not power off within $run_timeout s" >&2
    exit 3
  fi
  sleep 1
done
wait "$qemu" || true
trap - EXIT
echo "boot_vm: the guest powered off after $(($(date +%s) - started)) s" >&2
[ -f "$run/out/finished" ] || exit 3
