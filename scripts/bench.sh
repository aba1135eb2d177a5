#!/usr/bin/env bash
# Builds the benchmark program (release) and runs it: workloads are written to
# build/bench/work by the fixture writer and removed afterwards, and
# bench/RESULTS.md is rewritten with the figures and ratios of this one run.
# Extra arguments go to the program: --quick for a small smoke run (its report
# goes to build/bench/), or Google Benchmark flags. Needs about 5 GB of free
# disk and of memory.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset bench
cmake --build --preset bench -j"${QUARVEL_JOBS:-$(nproc)}"

work=build/bench/work
results=bench/RESULTS.md
for arg in "$@"; do
  [ "$arg" = --quick ] && results=build/bench/RESULTS-quick.md  # a smoke run never replaces the report
done
rm -rf "$work"
trap 'rm -rf "$work"' EXIT
QUARVEL_BENCH_COMMIT="$(git rev-parse --short HEAD 2>/dev/null || echo unknown)" \
  build/bench/bench/quarvel_bench --work-dir="$work" --results="$results" "$@"

# Windows figures, for information: the 64-bit DLL driven by the host program
# under 64-bit Wine, on the same workloads. Google Benchmark has no Windows
# package here, so these are wall times of single runs of quarvel-host.exe,
# each including one Wine start (measured alone first). Needs the Windows build
# of scripts/test-windows.sh; skipped without it and for a smoke run.
win=build/ci-windows-x64
if [ "$results" = bench/RESULTS.md ] && [ -x /usr/lib/wine/wine64 ] && [ -f "$win/tools/quarvel-host.exe" ]; then
  prefix=$PWD/$win/wineprefix
  export WINEDEBUG=-all
  wine_host() {
    bash scripts/wine-run.sh x86_64 "$prefix" "$win/tools/quarvel-host.exe" --plugin "Z:$PWD/$win/plugin/quarvel.wcx64" "$@" >/dev/null
  }
  ms_of() {
    local start
    start=$(date +%s%N)
    if "$@"; then echo $(( ($(date +%s%N) - start) / 1000000 )); else echo failed; fi
  }
  wine_start() { bash scripts/wine-run.sh x86_64 "$prefix" cmd /c exit >/dev/null 2>&1; }
  wine_host list "Z:$PWD/$work/table_1000_plain.db"  # wakes the prefix
  start=$(ms_of wine_start)
  {
    echo
    echo "## Windows, for information (quarvel.wcx64 through quarvel-host.exe under 64-bit Wine)"
    echo
    echo "Wall time of one run each, Wine start included; a Wine start alone took $start ms."
    echo
    echo "| run | ms |"
    echo "|---|---:|"
    for v in a plain b; do
      echo "| list table_200000_$v.db (open + listing of 200000 entries) | $(ms_of wine_host list "Z:$PWD/$work/table_200000_$v.db") |"
    done
    for a in small_stored small_compressed large_stored large_compressed; do
      rm -rf "$work/wine-out"
      echo "| extract $a.db (every entry) | $(ms_of wine_host extract "Z:$PWD/$work/$a.db" "Z:$PWD/$work/wine-out") |"
    done
    rm -rf "$work/wine-out"
  } >>"$results"
  WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
fi
