#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test,
# the end-to-end ones on a private Xvfb that they start and stop themselves.
#   ./test.sh            the test suite
#   ./test.sh --package  and then build, install, check and remove the Debian
#                        package (root or sudo; CI does this)
set -euo pipefail
package=false
[ "${1-}" = --package ] && package=true
cd "$(dirname "$0")"
source scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWIPEDRAG_WERROR=ON >/dev/null
cmake --build build/test -j"$(nproc)"
(cd build/test && ctest --output-on-failure -j"$(nproc)")
if $package; then
  tests/package/check_package.sh "$PWD/build/test/tests/e2e_tests"
fi
