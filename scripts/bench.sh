#!/usr/bin/env bash
# The one command that rewrites bench/RESULTS.md whole: builds the benchmark
# program (release, `bench` preset) and runs it (plug-in figures and their
# baselines), then appends the whole-program tables of scripts/bench-host.sh
# and the Windows figures of scripts/bench-windows.sh, and last lets
# scripts/bench-mount.sh write its section. Workloads go to build/bench/work and
# are removed afterwards. Extra arguments go to the program: --quick for a small
# smoke run of the program alone (its report goes to build/bench/), or Google
# Benchmark flags. Needs about 10 GB of free disk and 5 GB of memory.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
started=$(date +%s)
bash scripts/setup.sh
export QUARVEL_BENCH_BUILD=${QUARVEL_BENCH_BUILD:-build/bench}  # the scripts below build and use it too
build=$QUARVEL_BENCH_BUILD
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j"$(job_count)" --target \
  quarvel_bench quarvel-host quarvel_plugin quarvel_host_workload quarvel_write_floor >/dev/null

work=$build/work
results=bench/RESULTS.md
for arg in "$@"; do
  [ "$arg" = --quick ] && results=$build/RESULTS-quick.md  # a smoke run never replaces the report
done
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
QUARVEL_BENCH_COMMIT="$(git rev-parse --short HEAD 2>/dev/null || echo unknown)" \
  "$build/bench/quarvel_bench" --work-dir="$work" --results="$results" "$@"
if [ "$results" = bench/RESULTS.md ]; then
  bash scripts/bench-host.sh "$work" "$results"
  bash scripts/bench-windows.sh "$work" "$results"
  rm -rf "$work"  # the mount's workloads need the disk
  bash scripts/bench-mount.sh "$results"
fi
echo "bench.sh took $(( $(date +%s) - started )) s; report: $results"
