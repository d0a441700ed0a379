#!/usr/bin/env bash
# Builds the Debian package (dpkg-buildpackage, its test suite included),
# installs it for real, checks that every file is in place, that the installed
# program drags on a private Xvfb and that the installed session launcher
# behaves, lints the unit, the autostart entry and the man pages, removes and
# purges the package and checks what is left. Also checks what
# `cmake --install` puts where, with DESTDIR and with --prefix. Needs root (or
# sudo): it installs and removes a package. The maintainer scripts run here
# where no udev daemon runs, as in a container or a chroot.
#   tests/package/check_package.sh E2E_TESTS_BINARY
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh

e2e_tests=${1:?usage: check_package.sh E2E_TESTS_BINARY}
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
need_build_depends
need_packages desktop-file-utils groff-base xvfb procps file

check_group=package
source tests/package/check.sh
source tests/package/launcher_checks.sh

# The regular files and symbolic links under $1, one per line, sorted.
files_under() {
  (cd "$1" && find . \( -type f -o -type l \) -printf '/%P\n' | sort)
}

# --- cmake --install, with DESTDIR --------------------------------------------
stage=$(mktemp -d)
# An interrupted run leaves no X server behind either.
trap 'rm -rf "$stage"; stop_xvfb' EXIT
cmake -S . -B build/install-check -DCMAKE_BUILD_TYPE=Release -DSWIPEDRAG_TESTS=OFF \
  -DSWIPEDRAG_INSTALL_AUTOSTART=ON >/dev/null
cmake --build build/install-check -j"$(nproc)" >/dev/null
DESTDIR="$stage" cmake --install build/install-check >/dev/null
expected_cmake_files="/etc/xdg/autostart/swipedrag.desktop
/usr/local/bin/swipedrag
/usr/local/bin/swipedrag-session
/usr/local/lib/systemd/user/swipedrag.service
/usr/local/lib/udev/rules.d/70-swipedrag-touchpad.rules
/usr/local/libexec/swipedrag/swipedrag-check
/usr/local/share/man/man1/swipedrag-session.1.gz
/usr/local/share/man/man1/swipedrag.1.gz"
cmake_files=$(files_under "$stage")
check "cmake --install puts exactly these files: ${expected_cmake_files//$'\n'/ }" test "$cmake_files" = "$expected_cmake_files"
[ "$cmake_files" = "$expected_cmake_files" ] || echo "$cmake_files"
check "the installed autostart entry runs the installed launcher" \
  grep -qx 'Exec=/usr/local/bin/swipedrag-session' "$stage/etc/xdg/autostart/swipedrag.desktop"
check "the installed launcher runs the installed binary" \
  grep -qx 'readonly swipedrag=/usr/local/bin/swipedrag' "$stage/usr/local/bin/swipedrag-session"
check "the installed launcher runs the installed check with the installed rule" \
  sh -c "grep -qx 'readonly path_check=/usr/local/libexec/swipedrag/swipedrag-check' '$stage/usr/local/bin/swipedrag-session' &&
    grep -qx 'readonly udev_rule=/usr/local/lib/udev/rules.d/70-swipedrag-touchpad.rules' '$stage/usr/local/bin/swipedrag-session'"
check "the installed unit runs the installed launcher" \
  grep -qx 'ExecStart=/usr/local/bin/swipedrag-session' "$stage/usr/local/lib/systemd/user/swipedrag.service"
# Any other prefix keeps everything inside itself, the autostart entry too.
rm -rf "${stage:?}"/*
autostart_before=$( [ -e /etc/xdg/autostart/swipedrag.desktop ] && echo there || echo absent)
cmake --install build/install-check --prefix "$stage/opt" >/dev/null
expected_prefix_files="/opt/bin/swipedrag
/opt/bin/swipedrag-session
/opt/etc/xdg/autostart/swipedrag.desktop
/opt/lib/systemd/user/swipedrag.service
/opt/lib/udev/rules.d/70-swipedrag-touchpad.rules
/opt/libexec/swipedrag/swipedrag-check
/opt/share/man/man1/swipedrag-session.1.gz
/opt/share/man/man1/swipedrag.1.gz"
prefix_files=$(files_under "$stage")
check "cmake --install --prefix DIR puts exactly these files under DIR, and none outside" \
  test "$prefix_files:$autostart_before" = "$expected_prefix_files:$([ -e /etc/xdg/autostart/swipedrag.desktop ] && echo there || echo absent)"
[ "$prefix_files" = "$expected_prefix_files" ] || echo "$prefix_files"
check "the launcher installed under --prefix runs the binary there" \
  grep -qx "readonly swipedrag=$stage/opt/bin/swipedrag" "$stage/opt/bin/swipedrag-session"
# Without the autostart entry, a copy for one user's ~/.config/autostart.
rm -rf "${stage:?}"/*
cmake -S . -B build/install-check -DSWIPEDRAG_INSTALL_AUTOSTART=OFF >/dev/null
DESTDIR="$stage" cmake --install build/install-check >/dev/null
check "-DSWIPEDRAG_INSTALL_AUTOSTART=OFF installs a copy in share instead of the autostart entry" \
  sh -c "test -f '$stage/usr/local/share/swipedrag/swipedrag.desktop' && test ! -e '$stage/etc'"

# --- the Debian package ------------------------------------------------------
# With the test suite at build time, as Debian builds packages.
deb=$(env -u DEB_BUILD_OPTIONS scripts/build_package.sh)
echo "package: $deb"
check "the package build ran the test suite" grep -q '100% tests passed' "$(dirname "$deb")/build.log"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# libxdo3, libsystemd0, Xlib, XInput, XRes, libinput and libudev (the check's) and the C++
# runtime from dpkg-shlibdeps; the tool the program runs and the setfacl that postrm runs by name.
for d in libxdo3 libsystemd0 libx11-6 libxi6 libxres1 libinput10 libudev1 libstdc++6 libc6 libinput-tools acl; do
  check "the package depends on $d" grep -q "\b$d\b" <<<"$depends"
done
check "the package version is the program's ($(dpkg-deb -f "$deb" Version))" \
  grep -q "swipedrag $(dpkg-deb -f "$deb" Version)\"" data/swipedrag.1

if dpkg-query -W swipedrag >/dev/null 2>&1; then
  echo "swipedrag is already installed here; remove it before running this check" >&2
  exit 1
fi
# As the README says: apt installs the package with what it depends on.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/dev/null
check "the package is installed" sh -c "dpkg-query -W -f='\${Status}' swipedrag | grep -q 'install ok installed'"

expected_files="/etc/xdg/autostart/swipedrag.desktop
/usr/bin/swipedrag
/usr/bin/swipedrag-session
/usr/lib/systemd/user/swipedrag.service
/usr/lib/udev/rules.d/70-swipedrag-touchpad.rules
/usr/libexec/swipedrag/swipedrag-check
/usr/share/doc/swipedrag/changelog.gz
/usr/share/doc/swipedrag/copyright
/usr/share/lintian/overrides/swipedrag
/usr/share/man/man1/swipedrag-session.1.gz
/usr/share/man/man1/swipedrag.1.gz"
installed_files=$(dpkg -L swipedrag | while read -r f; do [ -f "$f" ] && echo "$f"; done | sort)
check "the package holds exactly these files: ${expected_files//$'\n'/ }" test "$installed_files" = "$expected_files"
[ "$installed_files" = "$expected_files" ] || echo "$installed_files"
check "the binary is stripped and runnable" sh -c 'file /usr/bin/swipedrag | grep -q ", stripped" && test -x /usr/bin/swipedrag'
check "the autostart entry runs /usr/bin/swipedrag-session" grep -qx 'Exec=/usr/bin/swipedrag-session' /etc/xdg/autostart/swipedrag.desktop
# systemd's xdg-autostart generator and GNOME skip entries with this key set.
check "the autostart entry is not hidden where systemd runs the session" \
  sh -c '! grep -q "^X-GNOME-HiddenUnderSystemd=true" /etc/xdg/autostart/swipedrag.desktop'
check "the unit runs /usr/bin/swipedrag-session" grep -qx 'ExecStart=/usr/bin/swipedrag-session' /usr/lib/systemd/user/swipedrag.service
# The unit is an alternative for those who ask for it: dh_installsystemduser
# --no-enable enables it for nobody and has purge forget it.
check "the installation enables the user unit for nobody" \
  sh -c '! find /etc/systemd/user -name swipedrag.service 2>/dev/null | grep -q .'
check "postrm has deb-systemd-helper purge the user unit" \
  sh -c "dpkg-deb --ctrl-tarfile '$deb' | tar -xOf - ./postrm | grep -q \"deb-systemd-helper --user purge 'swipedrag.service'\""
# logind's seat rules act on the uaccess tag in 73-seat-late.rules; a tag
# added after them is not acted on.
for rule in /usr/lib/udev/rules.d/*swipedrag*.rules; do
  check "the udev rule $(basename "$rule") sorts before 73-seat-late.rules" \
    test "$(printf '%s\n' "$(basename "$rule")" 73-seat-late.rules | LC_ALL=C sort | head -n1)" = "$(basename "$rule")"
done
check_launcher /usr/bin/swipedrag-session
check "the installed program drags on Xvfb" env SWIPEDRAG_UNDER_TEST=/usr/bin/swipedrag "$e2e_tests" \
  --gtest_brief=1 --gtest_filter='EndToEnd.DragsWithTheFactorAndReleasesAfterTheDelay:EndToEnd.FatalStopsExitWith101AndSayWhy'
check "swipedrag-session --check, as installed, says each step right or what to do, on Xvfb" \
  env SWIPEDRAG_UNDER_TEST=/usr/bin/swipedrag SWIPEDRAG_LAUNCHER_UNDER_TEST=/usr/bin/swipedrag-session "$e2e_tests" \
  --gtest_brief=1 --gtest_filter='Check.*'

if command -v systemd-analyze >/dev/null; then
  # --man=no: the man page is checked below, whether or not man is here.
  check "systemd-analyze verify accepts the unit" systemd-analyze verify --man=no /usr/lib/systemd/user/swipedrag.service
else
  echo "skipped: systemd-analyze is not on this machine, the unit is not linted"
fi
check "desktop-file-validate accepts the autostart entry" desktop-file-validate /etc/xdg/autostart/swipedrag.desktop
for page in swipedrag swipedrag-session; do
  man_warnings=$(zcat "/usr/share/man/man1/$page.1.gz" | groff -man -ww -z 2>&1)
  check "groff -man -ww finds nothing in the man page $page(1)" test -z "$man_warnings"
  [ -n "$man_warnings" ] && echo "$man_warnings"
  if command -v man >/dev/null; then
    check "man finds $page(1)" man -w "$page"
  fi
done

# An administrator's link that enables the user unit for everyone; purge
# must take it away, as deb-systemd-helper does with the links it made.
enable_link=/etc/systemd/user/graphical-session.target.wants/swipedrag.service
"${sudo[@]}" mkdir -p "$(dirname "$enable_link")"
"${sudo[@]}" ln -sf /usr/lib/systemd/user/swipedrag.service "$enable_link"
# What is still there of the package's files and the enabling link.
left_behind() {
  local f
  for f in $expected_files "$enable_link"; do
    [ -e "$f" ] || [ -L "$f" ] && echo -n " $f"
  done
  return 0
}
check "dpkg -r succeeds where no udev daemon runs" "${sudo[@]}" dpkg -r swipedrag
left=$(left_behind)
# The autostart entry is a conffile: an administrator's edits are kept until
# purge, and its TryExec keeps sessions from running it while the launcher
# is gone.
check "dpkg -r leaves only the conffile and the administrator's link behind${left:+:$left}" \
  test "$left" = " /etc/xdg/autostart/swipedrag.desktop $enable_link"
check "dpkg --purge succeeds" "${sudo[@]}" dpkg --purge swipedrag
check "the package is gone" sh -c '! dpkg-query -W -f="\${Status}" swipedrag 2>/dev/null | grep -q installed'
left=$(left_behind)
check "nothing of it is left after purge${left:+:$left}" test -z "$left"

summary
[ "$failures" -eq 0 ]
