#!/usr/bin/env bash
# Installs what is missing, builds swipedrag and runs it:
#   ./run.sh [FACTOR]
# or builds the Debian package (dpkg-buildpackage, the test suite included)
# and says where it is:
#   ./run.sh --package    (then: sudo apt install THAT.deb)
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
if [ "${1:-}" = --package ]; then
  need_build_depends
  deb=$(scripts/build_package.sh)
  echo "Built $deb. Install it with:"
  echo "  sudo apt install $deb"
  exit 0
fi
need_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DSWIPEDRAG_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" >/dev/null
exec build/release/swipedrag "$@"
