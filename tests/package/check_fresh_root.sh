#!/usr/bin/env bash
# The project on a machine that has nothing but what its own scripts install,
# as a new user's or a distribution's builder has:
#   1. the README's test command's first stage (./test.sh --quick: its own
#      scripts install the build and test packages, then build with warnings
#      as errors and run the suite), as root, with no display and no terminal,
#      CI=true, as CI runs it;
#   2. the Debian package built as pbuilder and sbuild build it: build-essential
#      and dpkg-dev, then `apt-get build-dep ./` (the Build-Depends and nothing
#      else), then dpkg-buildpackage -us -uc -b as an unprivileged user, the
#      test suite included.
# Each in a throw-away copy of a Debian 12 minbase root that has git besides
# (what a user needs to clone the project), debootstrapped from this
# machine's mirror and cached outside the clone in
# ~/.cache/swipedrag/fresh-root/ (SWIPEDRAG_FRESH_ROOT_CACHE to move it). The
# source is the work tree's files, as the package builds take them. Both run
# at once, in mount and pid namespaces of their own, so that nothing they
# start outlives them. Needs root (or sudo): debootstrap, chroot. apt
# downloads from the mirror; the .debs are kept in the cache for the next run.
#   tests/package/check_fresh_root.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" -ne 0 ]; then
  exec sudo --preserve-env=SWIPEDRAG_FRESH_ROOT_CACHE "$0" "$@"
fi
top=$PWD
source scripts/deps.sh
source scripts/source_files.sh
source scripts/debian_mirror.sh
need_packages debootstrap util-linux
check_group=fresh-root
source tests/package/check.sh

suite=bookworm
mirror=$(mirror_of_this_machine)
[ -n "$mirror" ] || give_up "a mirror in /etc/apt/sources.list.d/debian.sources"
cache_root=${SWIPEDRAG_FRESH_ROOT_CACHE:-$HOME/.cache/swipedrag/fresh-root}
# A new base for a change of what makes it.
recipe="debootstrap --variant=minbase --include=git $suite $mirror"
key=$(echo "$recipe" | sha256sum | cut -c1-16)
base="$cache_root/$suite-$key"
mkdir -p "$cache_root"

# Two runs at once must not build the same base twice or see half of one.
exec 9>"$cache_root/.$suite-$key.lock"
flock 9
if [ ! -f "$base/complete" ]; then
  started=$(date +%s)
  echo "fresh-root: $recipe"
  rm -rf "$base.new"
  if ! debootstrap --variant=minbase --include=git "$suite" "$base.new/tree" "$mirror" \
    >"$cache_root/debootstrap.log" 2>&1; then
    tail -n 30 "$cache_root/debootstrap.log"
    give_up "debootstrap of a $suite minbase root (the whole log: $cache_root/debootstrap.log)"
  fi
  rm -rf "$base.new/tree/var/lib/apt/lists/"* "$base.new/tree/var/cache/apt/archives/"*.deb
  touch "$base.new/complete"
  rm -rf "$base"
  mv "$base.new" "$base"
  for old in "$cache_root/$suite"-????????????????; do
    [ "$old" = "$base" ] || rm -rf "$old"
  done
  echo "fresh-root: the base root built in $(($(date +%s) - started)) s: $base"
fi
flock -u 9

work=$(mktemp -d /tmp/swipedrag-fresh-root.XXXXXX)
trap 'rm -rf "$work"' EXIT

# A copy of the base with the source in /root/swipedrag, as a new machine
# with the project cloned.
fresh_copy() {  # fresh_copy NAME -> the root's path
  local root="$work/$1"
  cp -a "$base/tree" "$root"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  # apt runs no service's start in the copy, as in a builder's chroot.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod +x "$root/usr/sbin/policy-rc.d"
  (cd "$top" && copy_source "$root/root/swipedrag")
  mkdir -p "$cache_root/archives-$1"
  echo "$root"
}

# Runs a script in the root with a clean environment, standard input closed
# and its output in LOG. The root gets its own /proc, /dev and /sys and the
# kept .debs, in a mount namespace that goes when it ends, and its own pid
# namespace, so that an X server or a bus that a test left behind ends too.
in_root() {  # in_root ROOT ARCHIVES LOG SCRIPT
  unshare --mount --pid --fork --mount-proc="$1/proc" bash -c '
    set -e
    mount --rbind /dev "$1/dev"
    mount --rbind /sys "$1/sys"
    mount --bind "$2" "$1/var/cache/apt/archives"
    exec chroot "$1" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      HOME=/root CI=true DEBIAN_FRONTEND=noninteractive /bin/bash -euo pipefail -c "$3"' \
    in_root "$1" "$2" "$4" </dev/null >"$3" 2>&1
}

run_suite_stage() {
  local root
  root=$(fresh_copy suite)
  in_root "$root" "$cache_root/archives-suite" "$work/suite.log" \
    'cd /root/swipedrag && ./test.sh --quick'
}

run_package_stage() {
  local root
  root=$(fresh_copy package)
  # The build runs as a user of its own, as on Debian's builders.
  in_root "$root" "$cache_root/archives-package" "$work/package.log" '
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends build-essential dpkg-dev
    cd /root/swipedrag
    apt-get build-dep -y -qq ./
    useradd --create-home builder
    mkdir /build
    mv /root/swipedrag /build/swipedrag
    chown -R builder: /build
    cd /build/swipedrag
    runuser -u builder -- dpkg-buildpackage -us -uc -b -j"$(nproc)"
    ls /build/swipedrag_*.deb'
}

# The last lines of a stage's log where it failed, and where the whole log is
# kept.
show_failure() {  # show_failure STAGE
  local kept="$cache_root/last-$1.log"
  cp "$work/$1.log" "$kept"
  echo "--- the last lines of the $1 stage (the whole log: $kept)"
  tail -n 40 "$kept"
  echo "---"
}

started=$(date +%s)
run_suite_stage &
suite_pid=$!
run_package_stage &
package_pid=$!
suite_status=0
wait "$suite_pid" || suite_status=$?
package_status=0
wait "$package_pid" || package_status=$?

suite_passed() { [ "$suite_status" -eq 0 ] && grep -q '100% tests passed' "$work/suite.log"; }
package_built() { [ "$package_status" -eq 0 ] && grep -q '100% tests passed' "$work/package.log"; }
check "./test.sh --quick in a fresh $suite root installs what it needs and passes" suite_passed
suite_passed || show_failure suite
check "the Debian package builds in a fresh $suite root with only its Build-Depends, its test suite passing" package_built
package_built || show_failure package
echo "fresh-root: both stages took $(($(date +%s) - started)) s"
summary
[ "$failures" -eq 0 ]
