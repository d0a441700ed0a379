#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs every test,
# the end-to-end ones on a private Xvfb that they start and stop themselves.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWIPEDRAG_WERROR=ON >/dev/null
cmake --build build/test -j"$(nproc)"
cd build/test
ctest --output-on-failure -j"$(nproc)"
