#!/usr/bin/env bash
# Builds the Debian package, installs it for real, checks that every file is in
# place and that the installed program drags on a private Xvfb, lints the unit,
# the autostart file and the man page, removes the package and checks that
# nothing is left. Also checks `cmake --install` with DESTDIR and the
# autostart option. Needs root (or sudo): it installs and removes a package.
#   tests/package/check_package.sh E2E_TESTS_BINARY
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh

e2e_tests=${1:?usage: check_package.sh E2E_TESTS_BINARY}
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
need_packages dpkg-dev desktop-file-utils groff-base file

failures=0
passes=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then
    echo "ok: $1"
    passes=$((passes + 1))
  else
    echo "FAILED: $1"
    failures=$((failures + 1))
  fi
}

# --- cmake --install, with DESTDIR and the autostart file -------------------
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake -S . -B build/install-check -DCMAKE_BUILD_TYPE=Release -DSWIPEDRAG_TESTS=OFF \
  -DSWIPEDRAG_INSTALL_AUTOSTART=ON >/dev/null
cmake --build build/install-check -j"$(nproc)" >/dev/null
DESTDIR="$stage" cmake --install build/install-check >/dev/null
for f in usr/local/bin/swipedrag usr/local/share/man/man1/swipedrag.1.gz \
  usr/local/lib/systemd/user/swipedrag.service usr/local/share/swipedrag/swipedrag.desktop \
  etc/xdg/autostart/swipedrag.desktop; do
  check "cmake --install puts $f" test -f "$stage/$f"
done
check "the installed unit starts the installed binary" \
  grep -qx 'ExecStart=/usr/local/bin/swipedrag' "$stage/usr/local/lib/systemd/user/swipedrag.service"
check "the autostart file starts the installed binary" \
  grep -qx 'Exec=/usr/local/bin/swipedrag' "$stage/etc/xdg/autostart/swipedrag.desktop"

# --- the Debian package ------------------------------------------------------
deb=$(tests/package/build_package.sh)
echo "package: $deb"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for d in libxdo3 libinput-tools coreutils libc6 libstdc++6; do
  check "the package depends on $d" grep -q "\b$d\b" <<<"$depends"
done

if dpkg-query -W swipedrag >/dev/null 2>&1; then
  echo "swipedrag is already installed here; remove it before running this check" >&2
  exit 1
fi
# dpkg -i leaves the package unconfigured when a dependency is missing;
# apt-get -f then installs those and finishes the job.
if ! "${sudo[@]}" dpkg -i "$deb" >/dev/null 2>&1; then
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -f -y -qq >/dev/null
fi
check "the package is installed" sh -c "dpkg-query -W -f='\${Status}' swipedrag | grep -q 'install ok installed'"

expected_files="/usr/bin/swipedrag
/usr/lib/systemd/user/swipedrag.service
/usr/share/man/man1/swipedrag.1.gz
/usr/share/swipedrag/swipedrag.desktop"
installed_files=$(dpkg -L swipedrag | while read -r f; do [ -f "$f" ] && echo "$f"; done | sort)
check "the package holds exactly its four files" test "$installed_files" = "$expected_files"
check "the binary is stripped and runnable" sh -c 'file /usr/bin/swipedrag | grep -q ", stripped" && test -x /usr/bin/swipedrag'
check "the unit starts /usr/bin/swipedrag" grep -qx 'ExecStart=/usr/bin/swipedrag' /usr/lib/systemd/user/swipedrag.service
check "the installed program drags on Xvfb" env SWIPEDRAG_UNDER_TEST=/usr/bin/swipedrag "$e2e_tests" \
  --gtest_brief=1 --gtest_filter='EndToEnd.DragsWithTheFactorAndReleasesAfterTheDelay:EndToEnd.FatalStopsExitWith101AndSayWhy'

if command -v systemd-analyze >/dev/null; then
  # --man=no: the man page is checked below, whether or not man is here.
  check "systemd-analyze verify accepts the unit" systemd-analyze verify --man=no /usr/lib/systemd/user/swipedrag.service
else
  echo "skipped: systemd-analyze is not on this machine, the unit is not linted"
fi
check "desktop-file-validate accepts the autostart file" desktop-file-validate /usr/share/swipedrag/swipedrag.desktop
man_warnings=$(zcat /usr/share/man/man1/swipedrag.1.gz | groff -man -ww -z 2>&1)
check "groff -man -ww finds nothing in the man page" test -z "$man_warnings"
[ -n "$man_warnings" ] && echo "$man_warnings"
if command -v man >/dev/null; then
  check "man finds the page" man -w swipedrag
fi

"${sudo[@]}" dpkg --purge swipedrag >/dev/null
check "the package is gone" sh -c '! dpkg-query -W -f="\${Status}" swipedrag 2>/dev/null | grep -q installed'
left=""
for f in $expected_files /usr/share/swipedrag; do
  [ -e "$f" ] && left="$left $f"
done
check "nothing of it is left${left:+:$left}" test -z "$left"

echo "package: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
