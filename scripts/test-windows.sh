#!/usr/bin/env bash
# Builds the two Windows DLLs (quarvel.wcx64, quarvel.wcx) and their tests with
# mingw-w64, runs the tests under 64-bit and 32-bit Wine, and packs the release
# zip. Prints what the built files export and import, and the time of each
# phase. The Wine prefixes are made in the background while the code builds,
# since a 32-bit prefix takes minutes under qemu.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=$root/build
log_dir=$build/windows-logs
export WINEDEBUG=-all

phase_begin "setup (packages, binfmt for 32-bit programs)"
bash scripts/setup-windows.sh
phase_end "setup"
mkdir -p "$log_dir"

declare -A arch_of=([ci-windows-x64]=x86_64 [ci-windows-x86]=i686)
presets=(ci-windows-x64 ci-windows-x86)

# Wine prefixes: started now, waited for before the tests.
prefix_of() { echo "$build/$1/wineprefix"; }
stop_wine() {
  for preset in "${presets[@]}"; do
    [ -d "$(prefix_of "$preset")" ] && WINEPREFIX=$(prefix_of "$preset") wineserver -k 2>/dev/null || true
  done
}
trap stop_wine EXIT
declare -A prefix_pid
for preset in "${presets[@]}"; do
  prefix=$(prefix_of "$preset")
  rm -rf "$prefix"
  mkdir -p "$build/$preset"
  (
    s=$(date +%s)
    mkdir -p "$prefix"
    # A server that stays up until the tests are done: the services the prefix
    # starts keep running, and later programs start faster.
    WINEPREFIX=$prefix wineserver -p
    # Both prefixes are 64-bit (see scripts/wine-run.sh); made by 64-bit Wine.
    bash scripts/wine-run.sh x86_64 "$prefix" wineboot -i
    echo "wine prefix for ${arch_of[$preset]}: $(( $(date +%s) - s )) s"
  ) >"$log_dir/prefix-$preset.log" 2>&1 &
  prefix_pid[$preset]=$!
done

bash scripts/build-windows.sh

for preset in "${presets[@]}"; do
  dll=$(ls "$build/$preset"/plugin/quarvel.wcx*)
  echo "== $(basename "$dll"): exports and imports"
  "${arch_of[$preset]}-w64-mingw32-objdump" -p "$dll" >"$log_dir/objdump-$preset.txt"
  sed -n '/^Export Address Table -- Ordinal Base/,/^$/p;/^\[Ordinal\/Name Pointer\] Table/,/^$/p;/^Name .*quarvel/p;/DLL Name:/p' "$log_dir/objdump-$preset.txt"
done

phase_begin "wait for the Wine prefixes"
for preset in "${presets[@]}"; do
  wait "${prefix_pid[$preset]}" || true
  tail -n 1 "$log_dir/prefix-$preset.log"
done
phase_end "prefixes"

# Both suites at once: the 32-bit one spends most of its time starting Wine.
status=0
declare -A test_pid
for preset in "${presets[@]}"; do
  (
    s=$(date +%s)
    rc=0
    ctest --preset "$preset" -j3 >"$log_dir/test-$preset.log" 2>&1 || rc=$?
    echo "-- tests $preset: $(( $(date +%s) - s )) s" >>"$log_dir/test-$preset.log"
    exit $rc
  ) &
  test_pid[$preset]=$!
done
for preset in "${presets[@]}"; do
  wait "${test_pid[$preset]}" || status=1
done
for preset in "${presets[@]}"; do
  echo "== tests of $preset under Wine"
  grep -h -E '^\[ (version|imports|skipped) +\]|^\[  (PASSED|SKIPPED|FAILED) +\] [0-9]+ tests?' \
    "$build/$preset/Testing/Temporary/LastTest.log" 2>/dev/null || true
  cat "$log_dir/test-$preset.log"
done
# One closing line per build, from ctest's own count.
for preset in "${presets[@]}"; do
  summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log_dir/test-$preset.log" || true)
  if [[ $summary =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    echo "${preset#ci-}: $(( BASH_REMATCH[2] - BASH_REMATCH[1] )) passed, ${BASH_REMATCH[1]} failed"
  else
    echo "${preset#ci-}: 0 passed, 1 failed"
    status=1
  fi
done
exit $status
