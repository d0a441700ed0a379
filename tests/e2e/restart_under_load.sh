#!/usr/bin/env bash
# The restart loop (ClaimOfTheServer.EachStartRightAfterTheLastOneEndedRuns:
# 50 starts of the real program, each right after the last one ended, on a
# private Xvfb) on a machine kept busy: one busy loop per core, or BUSY of
# them, for as long as the test runs (at most 10 minutes each). Prints the
# test's result and the load it ran under.
#   tests/e2e/restart_under_load.sh [BUILD_DIR [GTEST_OPTION...]]
# BUILD_DIR defaults to build/test; --gtest_repeat=10 runs the loop 10 times.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/test}
[ "$#" -gt 0 ] && shift
busy=${BUSY:-$(nproc)}
loops=()
stop_loops() { [ "${#loops[@]}" -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true; }
trap stop_loops EXIT
for _ in $(seq "$busy"); do
  timeout 600 sh -c 'while :; do :; done' &
  loops+=($!)
done
echo "restart loop with $busy busy loops on $(nproc) cores"
status=0
"$build/tests/e2e_tests" --gtest_filter='ClaimOfTheServer.EachStartRightAfterTheLastOneEndedRuns' "$@" || status=$?
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
