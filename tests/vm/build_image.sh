#!/usr/bin/env bash
# Builds (or finds in the cache) a bootable Debian guest image for the VM suite:
# a minbase debootstrap of SUITE from this machine's own apt mirror, with the
# packages of image-packages.txt and EXTRA_PACKAGES (the Depends of the package
# under test, since the guest has no network), turned into an ext4 disk image
# with the kernel and initrd beside it. Needs root.
#   tests/vm/build_image.sh [--desktop] SUITE [EXTRA_PACKAGE...]
# --desktop adds image-packages-desktop.txt (LightDM, Xorg, Xfce's session
# manager and window manager); the guest's run configures and starts LightDM
# itself, so the image boots to the same test unit as the plain one.
# Prints the image's directory (vmlinuz, initrd.img, root.img) on stdout.
# The cache key is a hash of this script, the package lists and the suite, so a
# change to any of them builds a new image and an unchanged run reuses it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$here/image-packages.txt")
flavour=
if [ "${1:-}" = --desktop ]; then
  lists+=("$here/image-packages-desktop.txt")
  flavour=-desktop
  shift
fi
suite=${1:?usage: build_image.sh [--desktop] SUITE [EXTRA_PACKAGE...]}
shift
name=$suite$flavour
extra_packages=$(printf '%s\n' "$@" | sort -u | tr '\n' ' ')
packages=$( (cat "${lists[@]}" | grep -v '^\s*#' | grep -v '^\s*$'; printf '%s\n' "$@") | sort -u | tr '\n' ' ')

cache_root=${SWIPEDRAG_VM_CACHE:-$HOME/.cache/swipedrag/vm}
key=$( (cat "$here/build_image.sh" "${lists[@]}"; echo "suite=$suite extra=$extra_packages") |
  sha256sum | cut -c1-16)
image_dir="$cache_root/$name-$key"
log() { echo "build_image[$name]: $*" >&2; }

mkdir -p "$cache_root"
# Two runs at once must not build the same image twice or see half of one.
exec 9>"$cache_root/.$name-$key.lock"
flock 9
if [ -f "$image_dir/complete" ]; then
  log "cached: $image_dir"
  echo "$image_dir"
  exit 0
fi

source "$here/../../scripts/debian_mirror.sh"
mirror=$(mirror_of_this_machine)
[ -n "$mirror" ] || { log "no mirror found in /etc/apt/sources.list.d/debian.sources"; exit 1; }

work=$(mktemp -d "$cache_root/.build-$name-XXXXXX")
tree="$work/tree"
cleanup() {
  for m in dev/pts dev sys proc; do
    mountpoint -q "$tree/$m" 2>/dev/null && umount -l "$tree/$m"
  done
  rm -rf "$work"
}
trap cleanup EXIT

started=$(date +%s)
log "debootstrap --variant=minbase $suite"
debootstrap --variant=minbase "$suite" "$tree" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -30 "$work/debootstrap.log" >&2; exit 1; }

mount --bind /proc "$tree/proc"
mount --bind /sys "$tree/sys"
mount --bind /dev "$tree/dev"
mount --bind /dev/pts "$tree/dev/pts"
# No service may start inside the chroot.
printf '#!/bin/sh\nexit 101\n' >"$tree/usr/sbin/policy-rc.d"
chmod +x "$tree/usr/sbin/policy-rc.d"

log "installing: $packages"
# shellcheck disable=SC2086
chroot "$tree" /usr/bin/env DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8 sh -c \
  "apt-get update -qq && apt-get install -y -qq --no-install-recommends $packages && apt-get clean" \
  >"$work/install.log" 2>&1 || { tail -30 "$work/install.log" >&2; exit 1; }
rm -f "$tree/usr/sbin/policy-rc.d"

# --- configuration of the guest ----------------------------------------------
echo swipedrag-vm >"$tree/etc/hostname"
# Root mounts read-write from the kernel's command line; nothing else.
: >"$tree/etc/fstab"
ln -sf /lib/systemd/system/multi-user.target "$tree/etc/systemd/system/default.target"
# The run's entry point: mount the run directory's two 9p shares and hand over
# to the run's own script; power off whatever it does. The script, the
# scenarios and the package come from the share, so they are never part of
# the image.
cat >"$tree/usr/local/sbin/swipedrag-vm-entry" <<'ENTRY'
#!/bin/sh
modprobe 9pnet_virtio; modprobe 9p
mkdir -p /mnt/in /mnt/out
mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288,ro input /mnt/in &&
  mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288 output /mnt/out &&
  date +%s >/mnt/out/guest-started &&
  timeout 1500 /bin/bash /mnt/in/guest/run.sh >/mnt/out/guest.log 2>&1
echo "swipedrag-vm-entry: run.sh ended with $?" >/dev/console
sync
systemctl --no-block poweroff
ENTRY
chmod +x "$tree/usr/local/sbin/swipedrag-vm-entry"
cat >"$tree/etc/systemd/system/swipedrag-vm-entry.service" <<'UNIT'
[Unit]
Description=swipedrag VM suite: run the shared test script, then power off
After=multi-user.target systemd-udev-settle.service
[Service]
Type=oneshot
ExecStart=/usr/local/sbin/swipedrag-vm-entry
TimeoutStartSec=infinity
StandardOutput=journal+console
[Install]
WantedBy=multi-user.target
UNIT
ln -sf /etc/systemd/system/swipedrag-vm-entry.service \
  "$tree/etc/systemd/system/multi-user.target.wants/swipedrag-vm-entry.service"
# No root password prompt games: the console is the serial port, used for logs.
chroot "$tree" passwd -d root >/dev/null
rm -rf "$tree/var/lib/apt/lists/"* "$tree/var/cache/apt/"*.bin

for m in dev/pts dev sys proc; do umount "$tree/$m"; done

kernel=$(ls "$tree"/boot/vmlinuz-* | sort -V | tail -1)
initrd=$(ls "$tree"/boot/initrd.img-* | sort -V | tail -1)
mkdir -p "$work/image"
cp "$kernel" "$work/image/vmlinuz"
cp "$initrd" "$work/image/initrd.img"
size_mib=$(($(du -sm "$tree" | cut -f1) * 13 / 10 + 512))
mkfs.ext4 -q -L root -d "$tree" "$work/image/root.img" "${size_mib}M" >&2
printf 'suite=%s\nkey=%s\npackages=%s\nbuilt=%s\nseconds=%s\n' "$suite" "$key" "$packages" \
  "$(date -u +%FT%TZ)" "$(($(date +%s) - started))" >"$work/image/manifest"
touch "$work/image/complete"
rm -rf "$image_dir"
mv "$work/image" "$image_dir"
# Images of this suite and flavour built from other inputs are not used
# again: remove those that no other run holds. The key's 16 characters keep
# the plain image's pattern off the desktop one's.
for old in "$cache_root/$name"-????????????????; do
  [ -d "$old" ] || continue
  [ "$old" = "$image_dir" ] && continue
  old_lock="$cache_root/.$(basename "$old").lock"
  if (flock -n 8 && rm -rf "$old" && rm -f "$old_lock") 8>>"$old_lock"; then
    log "removed the outdated image $old"
  fi
done
log "built in $(($(date +%s) - started)) s: $image_dir"
echo "$image_dir"
