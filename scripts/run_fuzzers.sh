#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan and UBSan on) and runs each
# for SECONDS from the seed corpus in tests/fuzz/corpus. New inputs go to a
# scratch copy, not into the repository; a crashing input is kept in
# build/fuzz/artifacts and fails the run.
#   scripts/run_fuzzers.sh SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: run_fuzzers.sh SECONDS}

CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSWIPEDRAG_FUZZ=ON -DSWIPEDRAG_WERROR=ON \
  -DSWIPEDRAG_SANITIZE=address,undefined,fuzzer-no-link >/dev/null
cmake --build build/fuzz -j"$(nproc)"
mkdir -p build/fuzz/artifacts
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0
summary=()
for target in line_handling parse_f32 tokenize; do
  corpus_name=${target/line_handling/lines}
  cp -r "tests/fuzz/corpus/$corpus_name" "$scratch/$target"
  log="build/fuzz/$target.log"
  if ASAN_OPTIONS=detect_leaks=1 build/fuzz/tests/fuzz/fuzz_$target -max_total_time="$seconds" -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$target-" "$scratch/$target" >"$log" 2>&1; then
    outcome="no crash"
  else
    outcome="FAILED (see $log and build/fuzz/artifacts)"
    status=1
    tail -40 "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  summary+=("fuzz_$target: ${runs:-?} executions in ${seconds}s, $outcome")
done
printf '%s\n' "${summary[@]}"
exit $status
