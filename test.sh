#!/usr/bin/env bash
# Installs what is missing, builds and runs every test, the end-to-end ones on
# a private Xvfb that they start and stop themselves:
#   1. the suite, built with warnings as errors;
#   2. the suite again under AddressSanitizer + UndefinedBehaviorSanitizer, and
#      the handler, channel, scheduler, session gate and stress tests under
#      ThreadSanitizer;
#   3. each libFuzzer target for FUZZ_SECONDS (default 60);
#   4. the suite built with GCC 11, the compiler of Ubuntu 22.04 and Linux
#      Mint 21, with warnings as errors.
# Any failure or sanitizer report fails the run.
#   ./test.sh            all of the above
#   ./test.sh --quick    only 1
#   ./test.sh --package  all of the above, then build, install, check and
#                        remove the Debian package, and check what its
#                        packaging gives: reproducible builds, hardening,
#                        lintian, conffiles, the maintainer scripts; build
#                        the Arch and RPM packages (makepkg, rpmbuild) with
#                        their test suites and check them against it; check
#                        the udev rule with the real udevadm (root or sudo;
#                        CI does this)
#   ./test.sh --fresh-root
#                        only the fresh-root check
#                        (tests/package/check_fresh_root.sh): stage 1 and the
#                        Debian package's build, each in a fresh Debian 12
#                        minbase root with nothing but what this project's
#                        scripts, or the package's Build-Depends, install
#                        (root or sudo). The full run (with or without
#                        --package) runs it before the VM suite.
#   ./test.sh --vm       only the VM suite (tests/vm/run_suite.sh): the package
#                        installed in booted Debian 12 and 13 guests, driven by
#                        the real libinput tool on a virtual clickpad (root or
#                        sudo). The full run (with or without --package) ends
#                        with it too.
set -euo pipefail
cd "$(dirname "$0")"
quick=false
package=false
vm_only=false
fresh_root_only=false
for option in "$@"; do
  case "$option" in
    --quick) quick=true ;;
    --package) package=true ;;
    --vm) vm_only=true ;;
    --fresh-root) fresh_root_only=true ;;
    *) echo "usage: ./test.sh [--quick] [--package] [--fresh-root] [--vm]" >&2; exit 64 ;;
  esac
done
source scripts/deps.sh
if $fresh_root_only; then
  echo "== the suite and the Debian package's build in a fresh root"
  exec tests/package/check_fresh_root.sh
fi
if $vm_only; then
  need_packages "${BUILD_PACKAGES[@]}"
  echo "== the VM suite"
  exec tests/vm/run_suite.sh
fi
if $quick; then
  need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
else
  need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}" g++-11
fi
jobs=$(nproc)

echo "== the test suite"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWIPEDRAG_WERROR=ON >/dev/null
cmake --build build/test -j"$jobs"
(cd build/test && ctest --output-on-failure -j"$jobs")

if ! $quick; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite"
  cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DSWIPEDRAG_WERROR=ON -DSWIPEDRAG_SANITIZE=address,undefined >/dev/null
  cmake --build build/asan -j"$jobs"
  (cd build/asan &&
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    LSAN_OPTIONS="suppressions=$PWD/../../tests/sanitizers/lsan.supp:print_suppressions=0" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j"$jobs")

  echo "== ThreadSanitizer: handler, channel, scheduler, session gate and stress tests"
  cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DSWIPEDRAG_WERROR=ON -DSWIPEDRAG_SANITIZE=thread >/dev/null
  cmake --build build/tsan -j"$jobs" --target unit_tests
  (cd build/tsan &&
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --output-on-failure -j"$jobs" -R '^(Handler|HandlerWithoutWorker|CommandChannel|DelayScheduler|SessionGate|Stress)\.')

  echo "== fuzzing"
  scripts/run_fuzzers.sh "${FUZZ_SECONDS:-60}"

  echo "== the suite built with GCC 11"
  CXX=g++-11 cmake -S . -B build/gcc11 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWIPEDRAG_WERROR=ON >/dev/null
  cmake --build build/gcc11 -j"$jobs"
  (cd build/gcc11 && ctest --output-on-failure -j"$jobs")
fi

if $package; then
  echo "== the Debian package"
  tests/package/check_package.sh "$PWD/build/test/tests/e2e_tests"
  echo "== the Debian packaging"
  tests/package/check_debian.sh
  echo "== the Arch and RPM packages"
  tests/package/check_arch_rpm.sh
  echo "== the udev rule, with the real udev"
  tests/package/check_udev_rule.sh
fi

if ! $quick; then
  echo "== the suite and the Debian package's build in a fresh root"
  tests/package/check_fresh_root.sh
  echo "== the VM suite"
  tests/vm/run_suite.sh
fi
