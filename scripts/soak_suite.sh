#!/usr/bin/env bash
# Runs the test suite as the package build runs it, many times over, on a
# machine kept busy on every core, and counts the runs that fail:
#   scripts/soak_suite.sh [RUNS]     (default 20)
# The suite is configured and built once as dpkg-buildpackage builds it (dh's
# CMake build system: CMAKE_BUILD_TYPE=None and dpkg-buildflags' flags with
# hardening=+all), in a clean copy of the source under build/soak, and each
# run is dh_auto_test, which runs ctest with as many jobs as DEB_BUILD_OPTIONS
# asks for, and with the whole output of every failing test. Meanwhile
# stress-ng loads the machine as a busy builder is, with other builds and VMs
# beside this one: two CPU hogs per core, two workers of disk traffic
# (sync(2)) and two that keep 512 MiB of memory churning; and SOAK_PARALLEL
# runs go side by side (default 1).
#   SOAK_JOBS      ctest's jobs (default: the number of cores)
#   SOAK_PARALLEL  suite runs at the same time (default 1)
#   SOAK_HOGS      stress-ng's CPU hogs (default: twice the number of cores)
# A test process that lives past SOAK_WATCH_SECONDS (default 120) is looked at
# before ctest's own limit of 300 s ends it: its threads' stacks (gdb), its
# descriptors and its children go into the run's log, so that a hang says
# what it waits for. The logs of failed runs stay in build/soak/failed/; the
# last line is "soak: N runs, M failed" with the time the runs took, and the
# exit status is 1 if any run failed. Not part of CI: it takes one to two
# minutes per run.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-20}
cores=$(nproc)
jobs=${SOAK_JOBS:-$cores}
parallel=${SOAK_PARALLEL:-1}
hogs=${SOAK_HOGS:-$((2 * cores))}
watch_seconds=${SOAK_WATCH_SECONDS:-120}
source scripts/deps.sh
# The package's Build-Depends (debhelper, the test packages), and the load.
need_build_depends
need_packages stress-ng

source scripts/source_files.sh
soak="$PWD/build/soak"
rm -rf "$soak"
mkdir -p "$soak/failed"
tree="$soak/source"
copy_source "$tree"

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
export DEB_BUILD_OPTIONS="parallel=$jobs"
echo "soak: building as the package build does, in $tree"
(cd "$tree" && dh_auto_configure --buildsystem=cmake -- -DSWIPEDRAG_TESTS=ON &&
  dh_auto_build --buildsystem=cmake) >"$soak/build.log" 2>&1 || {
  tail -n 40 "$soak/build.log" >&2
  echo "soak: the build failed; the whole log is $soak/build.log" >&2
  exit 1
}

pids_to_end=()
end_background() {
  for pid in "${pids_to_end[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids_to_end[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap end_background EXIT

stress-ng --cpu "$hogs" --io 2 --vm 2 --vm-bytes 512M --timeout 0 >"$soak/stress-ng.log" 2>&1 &
pids_to_end+=($!)

# Looks at every test process of the soak that has lived too long, once.
watch_for_hangs() {
  declare -A seen=()
  while sleep 10; do
    for pid in $(pgrep -f "^$tree/.*/(e2e|unit)_tests " || true); do
      [ -n "${seen[$pid]:-}" ] && continue
      local age
      age=$(ps -o etimes= -p "$pid" 2>/dev/null | tr -d ' ') || continue
      [ -n "$age" ] && [ "$age" -ge "$watch_seconds" ] || continue
      seen[$pid]=1
      local report="$soak/hang-$pid.txt"
      {
        echo "== $(tr '\0' ' ' </proc/"$pid"/cmdline) (alive for ${age}s)"
        ps -o pid,ppid,stat,etimes,args --forest -g "$(ps -o sid= -p "$pid" | tr -d ' ')" || true
        for p in $pid $(pgrep -P "$pid" || true); do
          echo "-- process $p: $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"
          grep -E '^(State|PPid|SigBlk|SigIgn)' "/proc/$p/status" 2>/dev/null || true
          ls -l "/proc/$p/fd" 2>/dev/null || true
          for task in /proc/"$p"/task/*; do
            echo "task ${task##*/}: $(cat "$task/wchan" 2>/dev/null)"
            cat "$task/stack" 2>/dev/null || true
          done
        done
        gdb -p "$pid" -batch -ex 'thread apply all bt' 2>&1 || true
      } >"$report" 2>&1
    done
  done
}
watch_for_hangs &
pids_to_end+=($!)

build_dir=$(cd "$tree" && ls -d obj-*/ | head -n1)
failed=0
done_runs=0
run_once() {  # run_once N
  local log="$soak/run-$1.log"
  # Side-by-side runs share only ctest's own log files in the build tree;
  # what counts is each run's output.
  if (cd "$tree" && dh_auto_test --buildsystem=cmake --builddirectory="$build_dir" -- ARGS+=--output-on-failure) \
    >"$log" 2>&1; then
    rm -f "$log"
    return 0
  fi
  mv "$log" "$soak/failed/"
  return 1
}

runs_started=$(date +%s)
next=1
while [ "$next" -le "$runs" ]; do
  batch=()
  for ((i = 0; i < parallel && next <= runs; i++, next++)); do
    run_once "$next" &
    batch+=("$!:$next")
  done
  for entry in "${batch[@]}"; do
    pid=${entry%%:*}
    number=${entry#*:}
    done_runs=$((done_runs + 1))
    if wait "$pid"; then
      echo "soak: run $number passed"
    else
      failed=$((failed + 1))
      echo "soak: run $number FAILED, log in $soak/failed/run-$number.log"
      grep -E '^\s*[0-9]+ - |tests failed out of|Timeout' "$soak/failed/run-$number.log" | head -n 20 || true
    fi
  done
done
for report in "$soak"/hang-*.txt; do
  [ -e "$report" ] && echo "soak: a test process lived past ${watch_seconds}s: $report"
done
echo "soak: $done_runs runs, $failed failed ($(($(date +%s) - runs_started)) s, under stress-ng --cpu $hogs --io 2 --vm 2 --vm-bytes 512M on $cores cores)"
[ "$failed" -eq 0 ]
