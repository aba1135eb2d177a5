#!/usr/bin/env bash
# Builds both Windows DLLs side by side (the ci-windows-x64 and ci-windows-x86
# presets) and packs the Windows zip in build/ci-windows-x64.
# Usage: build-windows.sh [--release] [TARGET...]  (default: every target,
# tests included). The tests need LZO, built first for both targets (they check
# our decoder against it); --release configures the same folders without tests,
# so neither LZO nor the tests are built.
# Trusts scripts/setup-windows.sh to have run; each step logs to build/windows-logs.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=$root/build
log_dir=$build/windows-logs
# Two builds at once: each gets half the processors.
jobs=$(job_count "$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))")
tests=ON
if [ "${1:-}" = --release ]; then
  tests=OFF
  shift
fi
targets=()
heading="build both DLLs"
[ "$tests" = ON ] && heading+=" and their tests"
if (($#)); then
  targets=(--target "$@")
  heading="build $* for both targets"
fi
mkdir -p "$log_dir"

# Runs a command with its output in a log; shows the log's end if it fails.
logged() {
  local log=$1; shift
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "failed: $*  (log: $log)" >&2
    return 1
  fi
}

if [ "$tests" = ON ]; then
  phase_begin "LZO for both targets"
  logged "$log_dir/lzo-x86_64.log" bash scripts/build-lzo-windows.sh x86_64 "$build" &
  lzo64=$!
  logged "$log_dir/lzo-i686.log" bash scripts/build-lzo-windows.sh i686 "$build" &
  lzo32=$!
  wait $lzo64
  wait $lzo32
  phase_end "LZO"
fi

build_one() {
  local preset=$1 s
  s=$(date +%s)
  logged "$log_dir/configure-$preset.log" cmake --preset "$preset" -DQUARVEL_BUILD_TESTS="$tests"
  logged "$log_dir/build-$preset.log" cmake --build --preset "$preset" -j"$jobs" "${targets[@]}"
  echo "-- build $preset: $(( $(date +%s) - s )) s"
}
phase_begin "$heading"
build_one ci-windows-x64 &
b64=$!
build_one ci-windows-x86 &
b32=$!
wait $b64
wait $b32
phase_end "builds"

# The 64-bit build packs the zip; the 32-bit DLL comes along as its companion.
phase_begin "package"
logged "$log_dir/package.log" cmake -S . -B "$build/ci-windows-x64" \
  -DQUARVEL_COMPANION_PLUGIN="$build/ci-windows-x86/plugin/quarvel.wcx"
logged "$log_dir/package.log" cmake --build "$build/ci-windows-x64" --target release_zip
ls -l "$build"/ci-windows-x64/quarvel-*.zip
phase_end "package"
