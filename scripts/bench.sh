#!/usr/bin/env bash
# Builds the benchmark program (release) and runs it: workloads are written to
# build/bench/work by the fixture writer and removed afterwards, and
# bench/RESULTS.md is rewritten with the figures and ratios of this one run.
# Extra arguments go to the program: --quick for a small smoke run (its report
# goes to build/bench/), or Google Benchmark flags. Needs about 5 GB of free
# disk and of memory.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bash scripts/setup.sh
cmake --preset bench
cmake --build --preset bench -j"$(job_count)"

work=build/bench/work
results=bench/RESULTS.md
for arg in "$@"; do
  [ "$arg" = --quick ] && results=build/bench/RESULTS-quick.md  # a smoke run never replaces the report
done
rm -rf "$work"
# The quarvel-mount section is written by scripts/bench-mount.sh, always last;
# the program below rewrites the report whole, so that section is carried over.
mount_section=$(mktemp)
trap 'rm -rf "$work" "$mount_section"' EXIT
[ "$results" = bench/RESULTS.md ] && [ -f "$results" ] && sed -n '/^## quarvel-mount/,$p' "$results" >"$mount_section"
QUARVEL_BENCH_COMMIT="$(git rev-parse --short HEAD 2>/dev/null || echo unknown)" \
  build/bench/bench/quarvel_bench --work-dir="$work" --results="$results" "$@"

# The whole host program beside tar and bsdtar (skipped for a smoke run).
if [ "$results" = bench/RESULTS.md ]; then
  bash scripts/bench-host.sh "$work" "$results"
fi

# Windows figures, for information, on the same workloads (skipped for a smoke run).
if [ "$results" = bench/RESULTS.md ]; then
  bash scripts/bench-windows.sh "$work" "$results"
fi

if [ -s "$mount_section" ]; then
  { echo; cat "$mount_section"; } >>"$results"
fi
