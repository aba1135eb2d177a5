#!/usr/bin/env bash
# Windows figures, for information: bench-windows.sh WORK RESULTS appends to
# RESULTS the wall times of the 64-bit DLL driven by quarvel-host.exe under
# 64-bit Wine, on the workloads scripts/bench.sh left in WORK. Google Benchmark
# has no Windows package here, so these are single runs, each including one
# Wine start (measured alone first). Builds the DLL and the host program in
# build/bench-windows-x64 when mingw-w64 and Wine are there (scripts/setup-windows.sh);
# without them the section says so.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work=$(realpath "${1:?usage: bench-windows.sh WORK RESULTS}")
results=${2:?usage: bench-windows.sh WORK RESULTS}
heading="## Windows, for information (quarvel.wcx64 through quarvel-host.exe under 64-bit Wine)"
if [ ! -x /usr/lib/wine/wine64 ] || ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  printf '\n%s\n\nNot measured: no 64-bit Wine or mingw-w64 here (scripts/setup-windows.sh installs them).\n' \
    "$heading" >>"$results"
  exit 0
fi
win=$PWD/build/bench-windows-x64
cmake --preset windows-x64 -B "$win" >/dev/null
cmake --build "$win" -j"$(job_count 4)" --target quarvel-host quarvel_plugin >/dev/null
prefix=$win/wineprefix
export WINEDEBUG=-all
# Output goes to a file: Wine writes to /dev/null one slow call at a time.
sink=$work/wine-output.txt
wine_host() {
  bash scripts/wine-run.sh x86_64 "$prefix" "$win/tools/quarvel-host.exe" --plugin "Z:$win/plugin/quarvel.wcx64" "$@" >"$sink"
}
wine_start() { bash scripts/wine-run.sh x86_64 "$prefix" cmd /c exit >"$sink" 2>&1; }
trap 'WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; rm -rf "$work/wine-out" "$sink"' EXIT

wine_host list "Z:$work/table_1000_plain.db"  # wakes the prefix
start=$(elapsed_ms wine_start)
{
  echo
  echo "$heading"
  echo
  echo "Wall time of one run each, Wine start included; a Wine start alone took $start ms."
  echo "Load average at the start: $(load_average) (1, 5, 15 min)."
  echo
  echo "| run | ms |"
  echo "|---|---:|"
  for v in a plain b; do
    echo "| list table_200000_$v.db (open + listing of 200000 entries) | $(elapsed_ms wine_host list "Z:$work/table_200000_$v.db") |"
  done
  for a in small_stored small_compressed large_stored large_compressed; do
    rm -rf "$work/wine-out"
    echo "| extract $a.db (every entry) | $(elapsed_ms wine_host extract "Z:$work/$a.db" -C "Z:$work/wine-out") |"
  done
} >>"$results"
