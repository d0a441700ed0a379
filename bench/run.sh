#!/usr/bin/env bash
# Runs every benchmark and prints one table, with ratios against baselines
# measured in the same run; also draws the latency distributions.
#   bench/run.sh [ROUNDS [NAME=BINARY ...]]
# (default 5 interleaved rounds, about 8 minutes). Each NAME=BINARY is another
# build of swipedrag run in the same rounds, to compare changes side by side.
# Results: bench/results/latest.md and bench/results/latency-cdf.png.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" libbenchmark-dev xdotool gnuplot-nox
rounds=${1:-5}
shift || true
out=bench/results
mkdir -p "$out"

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DSWIPEDRAG_TESTS=OFF -DSWIPEDRAG_BENCH=ON >/dev/null
cmake --build build/bench -j"$(nproc)" >/dev/null

echo "in-process costs..." >&2
build/bench/bench/in_process_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null >"$out/in_process.csv"
in_process=$(awk -F, '
  /_median"/ {
    name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
    ns[name] = $4
    for (i = 1; i <= NF; i++) if (header[i] == "allocs_per_line") allocs[name] = $i
    order[++n] = name
  }
  /^name,/ { for (i = 1; i <= NF; i++) { header[i] = $i; gsub(/"/, "", header[i]) } }
  END {
    base = ns["BM_regex_baseline"]
    print "| benchmark (median of 10) | ns per iteration | allocations per line | baseline / this |"
    print "|---|---|---|---|"
    for (i = 1; i <= n; i++) {
      k = order[i]
      if (k ~ /^BM_channel/) printf "| %s | %.1f | %.3g | |\n", k, ns[k], allocs[k]
      else printf "| %s | %.1f | %.3g | %.1f× |\n", k, ns[k], allocs[k], base / ns[k]
    }
  }' "$out/in_process.csv")

echo "end to end, $rounds rounds..." >&2
rm -f "$out"/*.cdf
build/bench/bench/latency_bench "$out" "$rounds" "$@" >/dev/null

plots=()
for cdf in "$out"/*-paced.cdf; do
  name=$(basename "$cdf" -paced.cdf)
  plots+=("\"$cdf\" using 1:2 with lines lw 2 title \"$name\"")
done
gnuplot <<PLOT
set terminal pngcairo size 900,500 font ",10"
set output "$out/latency-cdf.png"
set title "Line written to raw motion event received, one line every 7 ms (CDF, all rounds)"
set logscale x
set xlabel "latency (µs, log scale)"
set ylabel "fraction of moves"
set key bottom right
set grid
plot $(IFS=,; echo "${plots[*]}")
PLOT

{
  echo "Measured $(date -u '+%Y-%m-%d %H:%M UTC') on $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), Linux $(uname -r), Xvfb; $rounds interleaved rounds."
  echo
  echo "$in_process"
  echo
  cat "$out/table.md"
} >"$out/latest.md"
cat "$out/latest.md"
