#!/usr/bin/env bash
# Builds the Debian package (cpack) in build/package and prints its path. Used
# by ./run.sh --package, the package check and the VM suite, so that all three
# make the same package.
#   scripts/build_package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
# The options that shape the package are given each time: a build tree made
# earlier with other values would keep them.
cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DSWIPEDRAG_TESTS=OFF -DSWIPEDRAG_INSTALL_AUTOSTART=ON >/dev/null
cmake --build build/package -j"$(nproc)" >/dev/null
rm -f build/package/swipedrag_*.deb
(cd build/package && cpack -G DEB >cpack.log 2>&1) || { cat build/package/cpack.log >&2; exit 1; }
ls "$PWD"/build/package/swipedrag_*.deb
