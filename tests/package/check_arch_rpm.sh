#!/usr/bin/env bash
# Builds the Arch and RPM packages (scripts/build_arch_and_rpm_packages.sh:
# makepkg, with check() running the test suite, and rpmbuild, with %check
# running it) and checks them against the Debian package
# (scripts/build_package.sh, reused when check_package.sh has built it):
#   - the same version, and the same files with the same paths, modes and
#     contents: the autostart entry (a file the package manager keeps an
#     administrator's edit of), the user unit, the udev rule, both programs,
#     the check program that swipedrag-session --check runs,
#     both man pages, and the licence; nothing else;
#   - what each depends on: the tool packages by name, the libraries (RPM)
#     by soname; the openSUSE names where they differ;
#   - rpmlint clean on the spec and the package, with every message it still
#     shows explained in packaging/rpm/swipedrag.rpmlintrc; makepkg's own
#     checks (of the PKGBUILD and of the package) warn of nothing;
#   - the scripts, as the packages hold them, run directly with stand-ins for
#     udevadm, loginctl and systemd-detect-virt (scriptlet_checks.sh);
#   - the user unit is enabled for nobody, and the RPM built --without tests
#     configures no test program.
# Needs root (or sudo) for makepkg's unprivileged build user; runs where no
# udev daemon runs, without a display (the suites start their own Xvfb).
#   tests/package/check_arch_rpm.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps.sh
need_build_depends
need_packages "${DIST_PACKAGE_PACKAGES[@]}" acl

check_group=arch-rpm
source tests/package/check.sh
source tests/package/scriptlet_checks.sh
work=$(mktemp -d /tmp/check-arch-rpm.XXXXXX)
trap 'rm -rf "$work"' EXIT

deb=$(env -u DEB_BUILD_OPTIONS scripts/build_package.sh) || give_up "scripts/build_package.sh builds the .deb"
packages=$(SWIPEDRAG_PACKAGE_TESTS=yes scripts/build_arch_and_rpm_packages.sh) ||
  give_up "scripts/build_arch_and_rpm_packages.sh builds both packages"
pkg=$(sed -n 1p <<<"$packages")
rpm_file=$(sed -n 2p <<<"$packages")
out=$(dirname "$(dirname "$pkg")")
echo "packages: $pkg $rpm_file"

# --- the builds -------------------------------------------------------------------
makepkg_log=$out/arch/makepkg.log
check "makepkg ran check(), and the test suite passed" \
  sh -c 'grep -q "==> Starting check()" "$1" && grep -q "100% tests passed" "$1"' _ "$makepkg_log"
check "rpmbuild ran %check, and the test suite passed" grep -q "100% tests passed" "$out/rpm/rpmbuild.log"
# --nodeps, which Arch's repositories being out of reach here asks for, is
# the one thing makepkg may warn of.
makepkg_warnings=$(grep -E '(WARNING|ERROR):' "$makepkg_log" | grep -v 'WARNING: Skipping dependency checks\.' || true)
check "makepkg's checks of the PKGBUILD and the package warn of nothing${makepkg_warnings:+: $(tr '\n' ';' <<<"$makepkg_warnings")}" \
  test -z "$makepkg_warnings"
check "makepkg checked the package for packaging issues" grep -q "==> Checking for packaging issues" "$makepkg_log"
# The .SRCINFO that the AUR asks for beside the PKGBUILD.
check "the .SRCINFO names the package, its version and its install script" \
  has_lines "$(cat "$out/arch/.SRCINFO")" "^pkgname = swipedrag$" "pkgver = [0-9]" "install = swipedrag.install$"

# --- rpmlint ----------------------------------------------------------------------
rpmlint_status=0
rpmlint_out=$(rpmlint -c packaging/rpm/rpmlint.toml -r packaging/rpm/swipedrag.rpmlintrc \
  "$out/rpm/SPECS/swipedrag.spec" "$rpm_file" 2>&1) || rpmlint_status=$?
echo "$rpmlint_out" | grep -vE '^(=+ rpmlint session|rpmlint:|configuration:|    /|rpmlintrc:|checks:|$)' | sed 's/^/  /'
check "rpmlint, with the project's settings and filters, is clean on the spec and the package (status $rpmlint_status)" \
  sh -c 'test "$1" -eq 0 && grep -q " 0 errors, 0 warnings" <<EOT
$2
EOT' _ "$rpmlint_status" "$rpmlint_out"
# Every filter has a comment that says why; rpmlint itself fails on a
# filter that no longer matches anything.
uncommented=$(awk '
  /^[[:space:]]*#/ { commented = 1; next }
  /^[[:space:]]*$/ { commented = 0; next }
  { if (!commented) print FNR ": " $0; commented = 0 }' packaging/rpm/swipedrag.rpmlintrc)
check "every filter in packaging/rpm/swipedrag.rpmlintrc has a comment saying why${uncommented:+; without one: $uncommented}" \
  test -z "$uncommented"

# --- versions, files, modes ---------------------------------------------------------
deb_version=$(dpkg-deb -f "$deb" Version)
pkg_version=$(bsdtar -xOf "$pkg" .PKGINFO | sed -n 's/^pkgver = //p')
rpm_version=$(rpm -qp --qf '%{VERSION}-%{RELEASE}' "$rpm_file")
check "all three packages have the version of debian/changelog (deb $deb_version, Arch $pkg_version, RPM $rpm_version)" \
  test "${pkg_version%-1}:${rpm_version%-1}" = "$deb_version:$deb_version"

unpack=$work/unpacked
mkdir -p "$unpack/deb" "$unpack/arch" "$unpack/rpm"
dpkg-deb -x "$deb" "$unpack/deb"
bsdtar -xf "$pkg" -C "$unpack/arch"
(cd "$unpack/rpm" && rpm2cpio "$rpm_file" | cpio -idm --quiet)
# What the three share, and where each has the licence.
shared_files="/etc/xdg/autostart/swipedrag.desktop
/usr/bin/swipedrag
/usr/bin/swipedrag-session
/usr/lib/systemd/user/swipedrag.service
/usr/lib/udev/rules.d/70-swipedrag-touchpad.rules
/usr/libexec/swipedrag/swipedrag-check
/usr/share/man/man1/swipedrag-session.1.gz
/usr/share/man/man1/swipedrag.1.gz"
# Mode and path of every file and link in a package, one a line, without the
# package manager's own (.PKGINFO and the like, rpm's build-id links).
listing() {  # listing DIR
  (cd "$1" && find . \( -type f -o -type l \) ! -path './.*' ! -path './usr/lib/.build-id/*' -printf '%m /%P\n' | sort -k2)
}
deb_files=$(listing "$unpack/deb" | grep -vE ' /usr/share/(doc|lintian)/')
for format in arch rpm; do
  files=$(listing "$unpack/$format")
  expected=$( (printf '%s\n' "$deb_files"; echo "644 /usr/share/licenses/swipedrag/LICENSE") | sort -k2)
  check "the $format package holds the .deb's files, with the same modes, and the licence in /usr/share/licenses/swipedrag" \
    test "$files" = "$expected"
  [ "$files" = "$expected" ] || diff <(echo "$expected") <(echo "$files") | sed 's/^/  deb< >'"$format"': /' || true
  differing=
  for file in $shared_files; do
    # The binaries are built by each distribution's own flags; the rest is
    # the same file.
    case "$file" in /usr/bin/swipedrag | /usr/libexec/swipedrag/swipedrag-check) continue ;; esac
    cmp -s "$unpack/deb$file" "$unpack/$format$file" || differing+=" $file"
  done
  check "the $format package's files are the .deb's, byte for byte (but the binaries)${differing:+; differing:$differing}" \
    test -z "$differing"
  check "the $format package's licence is the project's LICENSE" \
    cmp -s LICENSE "$unpack/$format/usr/share/licenses/swipedrag/LICENSE"
  unresolved=$(ldd "$unpack/$format/usr/bin/swipedrag" 2>&1 | grep -E 'not found|not a dynamic' || true)
  check "the $format package's binary links libxdo and finds every library it needs${unresolved:+: $unresolved}" \
    sh -c 'test -z "$1" && ldd "$2" | grep -q "libxdo\.so\.3 => "' _ "$unresolved" "$unpack/$format/usr/bin/swipedrag"
done
check "the Debian package's files are the ones shared, and its copyright" \
  test "$(awk '{print $2}' <<<"$deb_files")" = "$shared_files"
check "the Arch package keeps an administrator's edit of the autostart entry (backup)" \
  sh -c 'bsdtar -xOf "$1" .PKGINFO | grep -qx "backup = etc/xdg/autostart/swipedrag.desktop"' _ "$pkg"
check "the RPM keeps an administrator's edit of the autostart entry (%config(noreplace))" \
  sh -c 'rpm -qp --qf "[%{FILEFLAGS:fflags} %{FILENAMES}\n]" "$1" | grep -qx "cn /etc/xdg/autostart/swipedrag.desktop"' _ "$rpm_file"

# --- what they depend on -------------------------------------------------------------
arch_depends=$(bsdtar -xOf "$pkg" .PKGINFO | sed -n 's/^depend = //p' | sort | tr '\n' ' ')
check "the Arch package depends on xdotool, libinput, acl, coreutils, systemd-libs, libx11, libxi and libxres, and nothing else ($arch_depends)" \
  test "$arch_depends" = "acl coreutils libinput libx11 libxi libxres systemd-libs xdotool "
rpm_requires=$(rpm -qp --requires "$rpm_file")
check "the RPM requires libinput-utils, acl and coreutils by name" \
  has_lines "$rpm_requires" "^libinput-utils$" "^acl$" "^coreutils$"
check "the RPM requires libxdo, libsystemd, Xlib, XInput, XRes, libinput and libudev by soname" \
  has_lines "$rpm_requires" "^libxdo\\.so\\.3\\(\\)" "^libsystemd\\.so\\.0\\(\\)" "^libX11\\.so\\.6\\(\\)" "^libXi\\.so\\.6\\(\\)" "^libXRes\\.so\\.1\\(\\)" \
  "^libinput\\.so\\.10\\(\\)" "^libudev\\.so\\.1\\(\\)"
suse_requires=$(rpmspec -q --requires --define 'suse_version 1600' "$out/rpm/SPECS/swipedrag.spec" 2>/dev/null | sort -u | tr '\n' ' ')
check "on openSUSE the spec requires libinput-tools instead ($suse_requires)" \
  test "$suse_requires" = "/bin/sh acl coreutils libinput-tools "
without_tests=$(rpmspec -P --without tests "$out/rpm/SPECS/swipedrag.spec" 2>/dev/null)
check "the spec --without tests configures no test program and has no %check" \
  sh -c 'grep -q -- "-DSWIPEDRAG_TESTS=OFF" <<EOT && ! grep -q "^%check" <<EOT2
$1
EOT
$1
EOT2' _ "$without_tests"

# --- the user unit, enabled for nobody -------------------------------------------------
enabling=$(bsdtar -xOf "$pkg" .INSTALL | grep -n 'systemctl\|/etc/systemd' || true)
enabling+=$(rpm -qp --scripts "$rpm_file" | grep -n 'systemctl\|/etc/systemd' || true)
check "neither package's scripts enable the user unit, and neither has a file in /etc/systemd${enabling:+: $enabling}" \
  sh -c 'test -z "$1" && test ! -e "$2/etc/systemd" && test ! -e "$3/etc/systemd"' _ "$enabling" "$unpack/arch" "$unpack/rpm"

# --- the scripts, run directly ------------------------------------------------------------
scripts=$work/scripts
mkdir -p "$scripts"
bsdtar -xOf "$pkg" .INSTALL >"$scripts/arch.install"
rpm -qp --qf '%{POSTIN}' "$rpm_file" >"$scripts/rpm.post"
rpm -qp --qf '%{POSTUN}' "$rpm_file" >"$scripts/rpm.postun"
check "the RPM's scriptlets run with /bin/sh ($(rpm -qp --qf '%{POSTINPROG} %{POSTUNPROG}' "$rpm_file"))" \
  test "$(rpm -qp --qf '%{POSTINPROG} %{POSTUNPROG}' "$rpm_file")" = "/bin/sh /bin/sh"
# pacman sources the install script in bash and calls its functions with
# the new (and old) version; rpm runs each scriptlet with the number of
# versions installed after it: 1 on the first installation, 2 on an
# upgrade, 0 after the removal of the last.
run_scriptlet() {
  case "$format:$1" in
    arch:install) bash -c '. "$1"; post_install 0.1.0-1' _ "$scripts/arch.install" ;;
    arch:upgrade) bash -c '. "$1"; post_upgrade 0.1.0-2 0.1.0-1' _ "$scripts/arch.install" ;;
    arch:remove) bash -c '. "$1"; post_remove 0.1.0-1' _ "$scripts/arch.install" ;;
    rpm:install) sh "$scripts/rpm.post" 1 ;;
    # An upgrade runs the new version's %post, then the old one's %postun.
    rpm:upgrade) sh "$scripts/rpm.post" 2 && sh "$scripts/rpm.postun" 1 ;;
    rpm:remove) sh "$scripts/rpm.postun" 0 ;;
  esac
}
format=arch
check_scriptlets "the Arch install script" "$work/arch-states"
format=rpm
check_scriptlets "the RPM scriptlets" "$work/rpm-states"

summary
[ "$failures" -eq 0 ]
