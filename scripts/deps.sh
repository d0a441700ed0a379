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
  # sudo resets the environment, so the variable is set on the far side of it,
  # by env.
  local as_root=(env DEBIAN_FRONTEND=noninteractive)
  if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo "${as_root[@]}")
  fi
  echo "Installing: ${missing[*]}" >&2
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# What building the program needs.
BUILD_PACKAGES=(g++ cmake make pkg-config libxdo-dev libx11-dev libsystemd-dev)
# What running the tests needs besides: GoogleTest, a headless X server with
# its XInput and XTest client libraries for the observer, stdbuf, and a D-Bus
# daemon for the stand-in logind.
TEST_PACKAGES=(libgtest-dev xvfb libxi-dev libxtst-dev coreutils dbus)
# What using the program needs: the tool that prints the touchpad's events.
RUN_PACKAGES=(libinput-tools coreutils)
# What building the Debian package needs besides the build: dpkg-shlibdeps
# (in dpkg-dev), which finds the libraries the package must depend on, and
# file, with which CPack finds the binaries to ask it about.
PACKAGE_PACKAGES=(dpkg-dev file)
# What the fuzz targets need: clang with libFuzzer and its sanitizer runtimes.
FUZZ_PACKAGES=(clang libclang-rt-dev)
