#!/usr/bin/env bash
# Checks what the Debian packaging in debian/ gives, beyond what
# check_package.sh checks of the installed files:
#   - two builds in folders of different names give byte-identical .debs;
#   - the packaged binary has Debian's hardening (hardening-check);
#   - lintian --pedantic on a source and binary build shows no E: or W: tags
#     but the two a project without a Debian maintainer can not avoid, and
#     every lintian override says why;
#   - the autostart entry is a conffile: an administrator's edit survives an
#     upgrade and dpkg -r, and goes with purge; postinst's message shows on
#     the first installation only;
#   - a nocheck build configures and builds no test program;
#   - the maintainer scripts have the shared part (packaging/touchpad-access.sh)
#     put in, and run directly with stand-ins for udevadm, loginctl and
#     systemd-detect-virt (scriptlet_checks.sh, as for the Arch and RPM
#     packages): the change event goes to touchpads only, postrm takes back
#     only the ACL entry that the rule's uaccess tag gave the active user of
#     the touchpad's own seat, reading the tags as udev 245 to 257 show them,
#     nothing touches this system under DPKG_ROOT or in a chroot, and the
#     enable links go on purge only;
#   - Depends names no Essential package without a version, and every
#     program that the installed files run comes from an Essential package or
#     from one in Depends.
# The packages are built without their test suite (DEB_BUILD_OPTIONS=nocheck):
# check_package.sh builds the one with it. Needs root (or sudo): it installs,
# upgrades and purges the package, and puts an enable link into
# /etc/systemd/user for a moment. Runs where no udev daemon and no systemd
# run, without a display or a terminal.
#   tests/package/check_debian.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
need_build_depends
# lintian; hardening-check is in devscripts and reads the binary with binutils;
# acl, libinput-tools and coreutils bring the programs whose packages are
# looked up below.
need_packages lintian devscripts binutils acl libinput-tools coreutils

check_group=debian
source tests/package/check.sh
source tests/package/scriptlet_checks.sh

if dpkg-query -W swipedrag >/dev/null 2>&1; then
  echo "swipedrag is already installed here; remove it before running this check" >&2
  exit 1
fi

stand_ins=$PWD/tests/package/stand-ins
work=$(mktemp -d /tmp/check-debian.XXXXXX)
# apt reads a local .deb as its own unprivileged user.
chmod 755 "$work"
installed_here=false
# The enable link in this system's /etc/systemd/user that the maintainer
# script checks need: made here only when there is none, and then taken away
# again; one that was there is put back as it was.
real_link=/etc/systemd/user/graphical-session.target.wants/swipedrag.service
if [ -e "$real_link" ] && [ ! -L "$real_link" ]; then
  echo "$real_link is there and is no link; move it away before running this check" >&2
  exit 1
fi
real_link_before=$(readlink "$real_link" 2>/dev/null || true)
real_link_dirs_made=()
cleanup() {
  if $installed_here; then
    "${sudo[@]}" dpkg --purge swipedrag >/dev/null 2>&1 || true
  fi
  if [ -n "$real_link_before" ]; then
    "${sudo[@]}" ln -sfn "$real_link_before" "$real_link"
  else
    "${sudo[@]}" rm -f "$real_link"
    local i
    for ((i = ${#real_link_dirs_made[@]} - 1; i >= 0; i--)); do
      "${sudo[@]}" rmdir "${real_link_dirs_made[i]}" 2>/dev/null || true
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# A signal ends the run through the EXIT trap too.
trap 'exit 1' INT TERM HUP

# --- building -----------------------------------------------------------------
source scripts/source_files.sh
# Builds the package in TREE without its test suite, with the umask
# $build_umask and the environment that $build_env adds; what it makes goes
# beside TREE, the log into TREE.log.
build_umask=0022
build_env=()
build() {  # build TREE DPKG_BUILDPACKAGE_OPTION...
  local tree=$1
  shift
  if ! (cd "$tree" && umask "$build_umask" &&
    env "${build_env[@]}" DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -us -uc -j"$(nproc)" "$@") >"$tree.log" 2>&1; then
    tail -n 40 "$tree.log"
    give_up "dpkg-buildpackage $* in $tree (the log: $tree.log)"
  fi
}

version=$(dpkg-parsechangelog --show-field Version)
arch=$(dpkg --print-architecture)
debs=("swipedrag_${version}_$arch.deb" "swipedrag-dbgsym_${version}_$arch.deb")

# --- reproducible builds ------------------------------------------------------
# The second build runs later, from a path of another name and depth, on
# files of a later time (as a checkout made later has them), with another
# umask, time zone and locale: none of that may reach the package.
first=$work/first/swipedrag-$version
second=$work/second/at/another/depth/tree-of-another-name
copy_source "$first"
copy_source "$second"
build "$first" -b
# nocheck: the build has nothing to run its tests for, so it needs none of
# their Build-Depends, and CMake configures no test program.
obj=$(find "$first" -maxdepth 1 -name 'obj-*' -type d | head -n1)
check "a nocheck build configures no test program (${obj:+${obj#"$first"/}: }$(grep -E '^SWIPEDRAG_TESTS:' "$obj/CMakeCache.txt" 2>/dev/null || echo 'no CMakeCache.txt'))" \
  sh -c 'test -n "$1" && grep -qx "SWIPEDRAG_TESTS:BOOL=OFF" "$1/CMakeCache.txt" && test ! -e "$1/tests"' _ "$obj"
built_tests=$(grep -oE 'Linking CXX executable [^ ]*(_tests|replay|logind_stand_in)\b' "$first.log" | tr '\n' ' ' || true)
check "a nocheck build builds no test program${built_tests:+: $built_tests}" \
  sh -c 'test -z "$1" && grep -q "Linking CXX executable swipedrag" "$2"' _ "$built_tests" "$first.log"
find "$second" -exec touch -h {} +
build_umask=0002 build_env=(TZ=UTC-14 LC_ALL=C.UTF-8)
build "$second" -b
build_umask=0022 build_env=()
deb=$(dirname "$first")/${debs[0]}

# What differs between two .debs: the first differing bytes, the members
# that differ in their listing, and the extracted files that differ.
show_difference() {  # show_difference DEB_A DEB_B
  local a b
  a=$(mktemp -d "$work/differ.XXXXXX")
  b=$(mktemp -d "$work/differ.XXXXXX")
  # cmp and diff say 1 when they find a difference, and head may stop them
  # early.
  {
    echo "the first differing bytes (cmp -l):"
    cmp -l "$1" "$2" 2>&1 | head -n 5 | sed "s|^|  |" || true
    echo "dpkg-deb -c, first < second >:"
    diff <(dpkg-deb -c "$1") <(dpkg-deb -c "$2") | head -n 20 | sed "s|^|  |" || true
    dpkg-deb -R "$1" "$a"
    dpkg-deb -R "$2" "$b"
    echo "extracted files that differ (the control files under DEBIAN/):"
    diff -r --brief --no-dereference "$a" "$b" | sed -e "s|$a|first:|g" -e "s|$b|second:|g" -e "s|^|  |" |
      head -n 20 || true
  } | sed 's/^/  /'
}
for name in "${debs[@]}"; do
  a=$(dirname "$first")/$name
  b=$(dirname "$second")/$name
  if [ ! -f "$a" ] || [ ! -f "$b" ]; then
    check "both builds make $name" false
    continue
  fi
  check "$name is byte-identical from builds in ${first#"$work"/} and ${second#"$work"/}" cmp -s "$a" "$b"
  cmp -s "$a" "$b" || show_difference "$a" "$b"
done

# --- hardening ----------------------------------------------------------------
unpacked=$work/unpacked
dpkg-deb -R "$deb" "$unpacked"
# hardening-check exits non-zero for the features that it checks and that
# Debian does not turn on (control flow integrity): each line is read here.
for binary in /usr/bin/swipedrag /usr/libexec/swipedrag/swipedrag-check; do
  hardening=$(hardening-check "$unpacked$binary" 2>&1 || true)
  echo "$hardening"
  for feature in "Position Independent Executable" "Stack protected" "Fortify Source functions" \
    "Read-only relocations" "Immediate binding"; do
    check "hardening-check finds in $binary: $feature" grep -q "^ $feature: yes" <<<"$hardening"
  done
done

# --- lintian --------------------------------------------------------------------
# A source and binary build, as an upload has it.
full=$work/full/swipedrag-$version
copy_source "$full"
build "$full"
changes=$(dirname "$full")/swipedrag_${version}_$arch.changes
listed=$(sed -n '/^Files:/,/^[^ ]/p' "$changes" 2>/dev/null || true)
check "the .changes lists the .dsc and both .debs, for lintian to check them all" \
  has_lines "$listed" " swipedrag_$version\\.dsc\$" " ${debs[0]}\$" " ${debs[1]}\$"
lintian_status=0
tags=$(lintian --pedantic --display-info --display-experimental --show-overrides --fail-on none \
  "$changes" 2>"$work/lintian.err") || lintian_status=$?
echo "lintian --pedantic shows:"
if [ -n "$tags" ]; then
  mapfile -t tag_lines <<<"$tags"
  printf '  %s\n' "${tag_lines[@]}"
else
  echo "  (nothing)"
fi
check "lintian runs on the build (status $lintian_status)" test "$lintian_status" -eq 0
[ "$lintian_status" -eq 0 ] || grep -v 'running with root privileges' "$work/lintian.err" || true
# bogus-mail-host: the Maintainer is a placeholder until a packager sets it;
# initial-upload-closes-no-bugs: there is no ITP bug to close.
unexpected=$(grep -E '^[EW]: ' <<<"$tags" |
  grep -vE '^[EW]: [^:]+: (bogus-mail-host|initial-upload-closes-no-bugs)( |$)' || true)
check "lintian shows no E: or W: tags but bogus-mail-host and initial-upload-closes-no-bugs${unexpected:+: $(tr '\n' ';' <<<"$unexpected")}" \
  test -z "$unexpected"
# Each override line needs a comment line right above it, as lintian ties a
# comment to the override that follows it.
overrides_seen=0
for file in debian/*lintian-overrides debian/source/*lintian-overrides; do
  [ -f "$file" ] || continue
  uncommented=$(awk '
    /^[[:space:]]*#/ { commented = 1; next }
    /^[[:space:]]*$/ { commented = 0; next }
    { if (!commented) print FILENAME ":" FNR ": " $0; commented = 0 }' "$file")
  count=$(grep -cvE '^[[:space:]]*(#|$)' "$file" || true)
  overrides_seen=$((overrides_seen + count))
  check "every override in $file ($count) has a comment saying why${uncommented:+; without one: $uncommented}" \
    test -z "$uncommented"
done
[ "$overrides_seen" -gt 0 ] || echo "note: debian/ has no lintian overrides"

# --- the conffile, an upgrade, remove and purge ----------------------------------
autostart=/etc/xdg/autostart/swipedrag.desktop
check "the .deb lists $autostart among its conffiles" grep -qx "$autostart" "$unpacked/DEBIAN/conffiles"

# Runs COMMAND with its output in LOG, and shows the output when it fails.
logged() {  # logged LOG COMMAND...
  local log=$1 status=0
  shift
  "$@" </dev/null >"$log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || tail -n 20 "$log"
  return "$status"
}

installed_here=true
install_status=0
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" </dev/null >"$work/install.log" 2>&1 ||
  install_status=$?
if [ "$install_status" -ne 0 ]; then
  tail -n 20 "$work/install.log"
  give_up "apt-get install $deb (status $install_status)"
fi
check "postinst says to log out and in on the first installation" grep -q "log out and in" "$work/install.log"

# An administrator's edit: a factor for everyone.
edited_exec="Exec=/usr/bin/swipedrag-session 1.5"
"${sudo[@]}" sed -i '/^Exec=/s/$/ 1.5/' "$autostart"
check "the administrator's edit is in place ($edited_exec)" grep -qx "$edited_exec" "$autostart"

# A newer version of the same source: a new changelog entry in a copy.
newer_version=$version+upgrade1
newer=$work/newer/swipedrag-$newer_version
copy_source "$newer"
maintainer=$(sed -n 's/^Maintainer: //p' debian/control)
{
  printf 'swipedrag (%s) unstable; urgency=medium\n\n' "$newer_version"
  printf '  * A newer build of the same source, to upgrade to.\n\n'
  printf ' -- %s  %s\n\n' "$maintainer" "$(LC_ALL=C date -R)"
  cat debian/changelog
} >"$newer/debian/changelog"
build "$newer" -b
newer_deb=$(dirname "$newer")/swipedrag_${newer_version}_$arch.deb
upgrade_status=0
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "$newer_deb" </dev/null >"$work/upgrade.log" 2>&1 ||
  upgrade_status=$?
[ "$upgrade_status" -eq 0 ] || tail -n 20 "$work/upgrade.log"
installed_version=$(dpkg-query -W -f='${Version}' swipedrag 2>/dev/null || true)
check "apt-get upgrades to $newer_version (status $upgrade_status, installed: $installed_version)" \
  test "$upgrade_status:$installed_version" = "0:$newer_version"
check "the edit survives the upgrade ($(grep '^Exec=' "$autostart" 2>/dev/null || echo "no Exec= line"))" \
  grep -qx "$edited_exec" "$autostart"
leftovers=$(ls "$autostart".dpkg-* 2>/dev/null || true)
check "the upgrade leaves no .dpkg-new or .dpkg-dist beside it${leftovers:+: $leftovers}" test -z "$leftovers"
check "postinst does not say to log out and in on the upgrade" \
  sh -c "grep -qF 'Unpacking swipedrag ($newer_version) over ($version)' '$work/upgrade.log' &&
    ! grep -q 'log out and in' '$work/upgrade.log'"

check "dpkg -r succeeds" logged "$work/dpkg.log" "${sudo[@]}" dpkg -r swipedrag
status=$(dpkg-query -W -f='${Status}' swipedrag 2>/dev/null || true)
check "after dpkg -r the package's config files stay ($status)" test "$status" = "deinstall ok config-files"
check "dpkg -r keeps the edited conffile" grep -qx "$edited_exec" "$autostart"
check "dpkg --purge succeeds" logged "$work/dpkg.log" "${sudo[@]}" dpkg --purge swipedrag
check "dpkg --purge removes the conffile" test ! -e "$autostart"
check "after purge dpkg knows the package no more" sh -c '! dpkg-query -W swipedrag >/dev/null 2>&1'
installed_here=false

# --- the maintainer scripts, run directly -------------------------------------
# The .deb's have what they share with the other packages put in at build
# time, as they are run here.
shared=$(cat packaging/touchpad-access.sh)
for script in postinst postrm; do
  packaged=$(cat "$unpacked/DEBIAN/$script")
  check "the .deb's $script has packaging/touchpad-access.sh in place of its #@touchpad-access@ line" \
    test "${packaged/"$shared"/}" != "$packaged" -a "${packaged/\#@touchpad-access@/}" = "$packaged"
done
# As the package has them, with what they share with the other packages put
# in (#DEBHELPER# is a comment in them); with the stand-ins first on PATH.
# Each run gets a state directory of its own for the stand-ins.
maintainer_scripts=$work/maintainer-scripts
mkdir -p "$maintainer_scripts"
for script in postinst postrm; do
  packaging/assemble_scriptlet.sh "debian/swipedrag.$script" >"$maintainer_scripts/$script"
  chmod 755 "$maintainer_scripts/$script"
done
run_scriptlet() {  # run_scriptlet install|upgrade|remove
  case "$1" in
    install) "$maintainer_scripts/postinst" configure ;;
    upgrade) "$maintainer_scripts/postinst" configure "$version" ;;
    remove) "$maintainer_scripts/postrm" remove ;;
  esac
}
check_scriptlets "the maintainer scripts" "$work/scripts"

new_state() {  # new_state NAME: prints the directory
  mkdir -p "$work/scripts/$1/devices"
  echo "$work/scripts/$1"
}
run_script_in_root() {  # run_script_in_root ROOT STATE SCRIPT ARGUMENT...: with DPKG_ROOT=ROOT
  local dpkg_root=$1 state=$2 script=$3
  shift 3
  env DPKG_ROOT="$dpkg_root" PATH="$stand_ins:$PATH" STANDIN_STATE="$state" "$maintainer_scripts/$script" "$@" >>"$state/output" 2>&1
}
run_script() {  # run_script STATE SCRIPT ARGUMENT...: without DPKG_ROOT
  local state=$1 script=$2
  shift 2
  env -u DPKG_ROOT PATH="$stand_ins:$PATH" STANDIN_STATE="$state" "$maintainer_scripts/$script" "$@" >>"$state/output" 2>&1
}
udevadm_calls() {  # udevadm_calls STATE
  cat "$1/udevadm.calls" 2>/dev/null || true
}

# Installing into another root: this system's udev and units are not its.
state=$(new_state dpkg-root)
other_root=$state/root
mkdir -p "$other_root"
check "postinst configure succeeds with DPKG_ROOT" run_script_in_root "$other_root" "$state" postinst configure
check "postrm remove succeeds with DPKG_ROOT" run_script_in_root "$other_root" "$state" postrm remove
calls=$(udevadm_calls "$state")
check "with DPKG_ROOT, postinst configure and postrm remove call no udevadm${calls:+ (called: $(tr '\n' ';' <<<"$calls"))}" \
  test -z "$calls"

# The enable links: made under DPKG_ROOT, and in this system's /etc (when it
# has none, or a check before took it away). purge with DPKG_ROOT takes the
# one under it only.
make_real_link() {
  local dir
  [ -L "$real_link" ] && return 0
  for dir in /etc/systemd /etc/systemd/user "$(dirname "$real_link")"; do
    if [ ! -d "$dir" ]; then
      "${sudo[@]}" mkdir "$dir"
      real_link_dirs_made+=("$dir")
    fi
  done
  "${sudo[@]}" ln -sfn "${real_link_before:-/usr/lib/systemd/user/swipedrag.service}" "$real_link"
}
make_real_link
root_link=$other_root/etc/systemd/user/graphical-session.target.wants/swipedrag.service
other_link=$other_root/etc/systemd/user/graphical-session.target.wants/other.service
mkdir -p "$(dirname "$root_link")"
ln -s /usr/lib/systemd/user/swipedrag.service "$root_link"
ln -s /usr/lib/systemd/user/other.service "$other_link"
check "postrm purge succeeds with DPKG_ROOT" run_script_in_root "$other_root" "$state" postrm purge
check "postrm purge with DPKG_ROOT removes the enable link under DPKG_ROOT" test ! -L "$root_link"
check "postrm purge with DPKG_ROOT keeps another unit's link there" test -L "$other_link"
check "postrm purge with DPKG_ROOT keeps the enable link in this system's /etc/systemd/user" test -L "$real_link"

state=$(new_state links)
: >"$state/no-daemon"
make_real_link
check "postrm remove succeeds" run_script "$state" postrm remove
check "postrm remove leaves the enable link in /etc/systemd/user (removing it belongs to purge)" test -L "$real_link"
check "postrm purge succeeds" run_script "$state" postrm purge
check "postrm purge removes the enable link in /etc/systemd/user" test ! -L "$real_link"

# --- Depends ---------------------------------------------------------------------
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Whether PACKAGE is Essential, as installed here or as the archive has it.
is_essential() {  # is_essential PACKAGE
  local essential
  if dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; then
    essential=$(dpkg-query -W -f='${Essential}' "$1")
  else
    essential=$(apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n 's/^Essential: //p' | head -n1)
  fi
  [ "$essential" = yes ]
}
# Every package needs what Essential packages give and needs not say so; a
# versioned dependency (debhelper's on init-system-helpers) asks for more
# than any version gives and is right.
depends_names=()
while IFS= read -r relation; do
  relation=$(sed 's/^ *//; s/ *$//' <<<"$relation")
  [ -n "$relation" ] || continue
  while IFS= read -r alternative; do
    alternative=$(sed 's/^ *//; s/ *$//' <<<"$alternative")
    name=${alternative%% *}
    name=${name%%:*}
    depends_names+=("$name")
    essential=no
    is_essential "$name" && essential=yes
    versioned=no
    [[ "$alternative" == *"("* ]] && versioned=yes
    check "Depends on $name: not an Essential package without a version (Essential: $essential, versioned: $versioned)" \
      test "$essential:$versioned" != "yes:no"
  done < <(tr '|' '\n' <<<"$relation")
done < <(tr ',' '\n' <<<"$depends")

# The package that has PATH, under a merged /usr as well: dpkg knows some
# files by their /bin or /sbin path, others by their /usr one.
owner_of() {  # owner_of PATH
  local path
  for path in "$1" "${1#/usr}" "/usr$1"; do
    if dpkg -S "$path" >/dev/null 2>&1; then
      dpkg -S "$path" 2>/dev/null | grep -v '^diversion ' | head -n1 | sed 's/: .*//; s/, /\n/g' | head -n1
      return 0
    fi
  done
  return 1
}
# PROGRAM, that FILE (in the package, or the source it is built from) runs,
# comes from an Essential package or from one in Depends. The udev and logind
# tools that the maintainer scripts ask are left out: they run them only
# where those are installed (command -v).
check_provided() {  # check_provided PROGRAM FILE
  local program=$1 file=$2 label found resolved owner
  case "$file" in
    "$unpacked"/DEBIAN/*) label="the package's ${file#"$unpacked"/DEBIAN/}" ;;
    "$unpacked"/*) label="/${file#"$unpacked"/}" ;;
    *) label=$file ;;
  esac
  if ! grep -qw -- "$program" "$file"; then
    check "$label runs $program (no longer named there: update this list)" false
    return
  fi
  found=$(command -v "$program" || true)
  if [ -z "$found" ]; then
    check "$program, that $label runs, is on this machine to look up its package" false
    return
  fi
  resolved=$(readlink -f "$found")
  owner=$(owner_of "$resolved" || owner_of "$found" || true)
  if [ -z "$owner" ]; then
    check "dpkg knows the package of $resolved ($program, that $label runs)" false
    return
  fi
  local source="not Essential, not in Depends"
  if is_essential "$owner"; then
    source="Essential"
  elif printf '%s\n' "${depends_names[@]}" | grep -qxF "$owner"; then
    source="in Depends"
  fi
  check "$program, that $label runs, comes from $owner: $source" \
    test "$source" != "not Essential, not in Depends"
}
check_provided stdbuf src/event_source.cpp
check_provided libinput src/event_source.cpp
check_provided setfacl "$unpacked/DEBIAN/postrm"
check_provided sed "$unpacked/DEBIAN/postrm"
check_provided deb-systemd-helper "$unpacked/DEBIAN/postinst"
check_provided deb-systemd-helper "$unpacked/DEBIAN/postrm"
check_provided sh "$unpacked/DEBIAN/postinst"
for program in bash grep sed mkdir rm cat dirname; do
  check_provided "$program" "$unpacked/usr/bin/swipedrag-session"
done

summary
[ "$failures" -eq 0 ]
