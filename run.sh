#!/usr/bin/env bash
# Installs what is missing, builds swipedrag and runs it: ./run.sh [FACTOR]
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${RUN_PACKAGES[@]}"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DSWIPEDRAG_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" >/dev/null
exec build/release/swipedrag "$@"
