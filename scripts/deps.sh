# Sourced by run.sh and test.sh: installs the Debian packages that are
# missing, and nothing when all are there.
#   need_packages PACKAGE...
need_packages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  as_root apt-get update -qq
  as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# Runs a command as root: as it is for root, through sudo for anyone else.
# sudo resets the environment, so the variable is set on the far side of it,
# by env.
as_root() {
  local root=()
  [ "$(id -u)" -ne 0 ] && root=(sudo)
  "${root[@]}" env DEBIAN_FRONTEND=noninteractive "$@"
}

# What building the program needs; XInput (libxi-dev) for the X server's word
# on other input during a drag; libinput's library and libudev for the check,
# which lists the devices of a session's seat.
BUILD_PACKAGES=(g++ cmake make pkg-config libxdo-dev libx11-dev libxi-dev libxres-dev libsystemd-dev libinput-dev libudev-dev)
# What running the tests needs besides: GoogleTest, a headless X server with
# its XTest client library for the observer and the other client, stdbuf, a
# D-Bus daemon for the stand-in logind, setfacl for the check's tests, which
# give a node an ACL entry as the udev rule's uaccess tag does, and `ss`
# (iproute2) to see what waits unread in the program's sockets.
TEST_PACKAGES=(libgtest-dev xvfb libxtst-dev coreutils dbus acl iproute2)
# What using the program needs: the tool that prints the touchpad's events.
RUN_PACKAGES=(libinput-tools coreutils)
# What building the Debian package needs, besides the Build-Depends that
# need_build_depends installs: dpkg-buildpackage itself.
PACKAGE_PACKAGES=(dpkg-dev)

# What building and checking the Arch and RPM packages needs: makepkg
# (which needs pacman on PATH), fakeroot, bsdtar to unpack sources, rpm
# (rpmbuild, rpmspec, rpm2cpio), cpio and rpmlint.
DIST_PACKAGE_PACKAGES=(makepkg pacman-package-manager fakeroot libarchive-tools rpm cpio rpmlint)
# What checking the udev rule with the real udev needs: udevadm and unshare.
UDEV_CHECK_PACKAGES=(udev util-linux)

# Installs what debian/control's Build-Depends name and this machine lacks
# (run from the top of the source).
need_build_depends() {
  need_packages "${PACKAGE_PACKAGES[@]}"
  dpkg-checkbuilddeps >/dev/null 2>&1 && return 0
  echo "Installing the package's Build-Depends" >&2
  as_root apt-get update -qq
  as_root apt-get build-dep -y -qq ./ >&2
}
# What the fuzz targets need: clang with libFuzzer and its sanitizer runtimes.
FUZZ_PACKAGES=(clang libclang-rt-dev)
