#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs every target at once, one process each, from the fixture writer's
# seeds plus the committed regression corpus, for the given time per target.
# New inputs collect in <build>/runs/<target>/corpus; findings in .../artifacts.
#
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
#   targets: as fuzz/CMakeLists.txt lists them (default: all)
#   QUARVEL_FUZZ_BUILD   build folder (default build/fuzz)
#   QUARVEL_FUZZ_MAX_LEN longest input tried (default 65536)
# Exits non-zero when any target reported a finding.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=("$@")
build=${QUARVEL_FUZZ_BUILD:-build/fuzz}
max_len=${QUARVEL_FUZZ_MAX_LEN:-65536}

# libFuzzer comes with clang's runtime libraries.
bash scripts/setup.sh clang libclang-rt-14-dev
cmake --preset fuzz -B "$build" >/dev/null
# The configured list of targets, one a line.
mapfile -t known <"$build/fuzz/targets.txt"
[ ${#targets[@]} -gt 0 ] || targets=("${known[@]}")
for t in "${targets[@]}"; do
  [[ " ${known[*]} " == *" $t "* ]] || { echo "fuzz.sh: no such target: $t (targets: ${known[*]})" >&2; exit 2; }
done
cmake --build "$build" -j"${QUARVEL_FUZZ_BUILD_JOBS:-4}" --target quarvel_make_seeds \
  $(printf 'fuzz_%s ' "${targets[@]}")
rm -rf "$build/seeds"
"$build/fuzz/quarvel_make_seeds" "$build/seeds"

# Scratch archives are written once per input: keep them in memory when possible.
if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

pids=()
for t in "${targets[@]}"; do
  run="$build/runs/$t"
  mkdir -p "$run/corpus" "$run/artifacts"
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$run/artifacts/" \
    "$run/corpus" "$build/seeds/$t" "$root/fuzz/corpus/$t" >"$run/log" 2>&1 &
  pids+=($!)
  echo "fuzz.sh: $t running as $! for ${seconds}s, log $run/log"
done

status=0
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || true
  t=${targets[$i]}
  run="$build/runs/$t"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$run/log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  # A slow unit ran for over ten seconds yet finished; a stalled machine (a paused
  # virtual machine, say) leaves one in every target at once. Replay it to tell.
  findings=$(find "$run/artifacts" -type f ! -name 'slow-unit-*' | wc -l)
  slow=$(find "$run/artifacts" -type f -name 'slow-unit-*' | wc -l)
  echo "fuzz.sh: $t: ${execs:-?} executions, ${last:-no coverage line}, $findings finding(s), $slow slow unit(s)"
  find "$run/artifacts" -type f -printf '  %p\n'
  [ "$findings" -eq 0 ] || status=1
done
exit $status
