#!/usr/bin/env bash
# Whole-program wall times of `quarvel-host extract` beside `tar -xf` and
# `bsdtar -xf` of the same files, warm cache: each archive is first extracted
# by quarvel-host (and that tree packed with tar), every extractor runs once
# untimed, then three timed runs each, interleaved; the median is reported.
# Usage: bench-host.sh WORK_DIR RESULTS.md  (appends a section to RESULTS.md).
# Called by scripts/bench.sh; needs the bench build and about 6 GB of disk.
set -euo pipefail
cd "$(dirname "$0")/.."
work=${1:?usage: bench-host.sh WORK_DIR RESULTS.md}
results=${2:?usage: bench-host.sh WORK_DIR RESULTS.md}
bash scripts/setup.sh libarchive-tools
build=build/bench
cmake --build --preset bench -j"${QUARVEL_JOBS:-$(nproc)}" >/dev/null
host=("$build/tools/quarvel-host" --plugin "$build/plugin/quarvel.wcx" -q)
mkdir -p "$work"
out=$work/host-out
trap 'rm -rf "$out"' EXIT

ms_of() {  # runs "$@" in a fresh, empty $out; prints milliseconds
  rm -rf "$out" && mkdir -p "$out" && sync
  local start
  start=$(date +%s%N)
  "$@" >/dev/null
  echo $(( ($(date +%s%N) - start) / 1000000 ))
}
median3() { printf '%s\n' "$@" | sort -n | sed -n 2p; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

rows=()
for kind in small_stored small_compressed many large; do
  db=$work/host_$kind.db
  tarball=$work/host_$kind.tar
  [ -f "$db" ] || "$build/bench/quarvel_host_workload" "$kind" "$db"
  if [ ! -f "$tarball" ]; then
    rm -rf "$work/tree" && mkdir -p "$work/tree"
    "${host[@]}" extract "$db" -C "$work/tree"
    tar -cf "$tarball" -C "$work/tree" .
    rm -rf "$work/tree"
  fi
  entries=$("${host[@]}" list -1 "$db" | wc -l)
  declare -A runs=()
  commands=(j1 jn tar bsdtar)
  [ "$kind" = large ] && commands+=(floor)
  run() {
    case $1 in
      j1) ms_of "${host[@]}" extract -j1 "$db" -C "$out" ;;
      jn) ms_of "${host[@]}" extract "$db" -C "$out" ;;
      tar) ms_of tar -xf "$tarball" -C "$out" ;;
      bsdtar) ms_of bsdtar -xf "$tarball" -C "$out" ;;
      # The same bytes written by one write per entry: what no extractor can beat.
      floor) ms_of bash -c "for i in 1 2 3 4; do dd if=/dev/zero of=\"$out/\$i\" bs=256M count=1 status=none; done" ;;
    esac
  }
  for c in "${commands[@]}"; do run "$c" >/dev/null; done  # warm-up
  for rep in 1 2 3; do
    for c in "${commands[@]}"; do runs[$c]+="$(run "$c") "; done
  done
  for c in "${commands[@]}"; do
    # shellcheck disable=SC2086
    runs[$c]=$(median3 ${runs[$c]})
  done
  floor_col="—"
  [ "$kind" = large ] && floor_col="${runs[floor]} ($(ratio "${runs[floor]}" "${runs[jn]}")×)"
  rows+=("| $kind | $entries | ${runs[tar]} | ${runs[bsdtar]} | ${runs[j1]} | ${runs[jn]} | $(ratio "${runs[tar]}" "${runs[j1]}")× | $(ratio "${runs[tar]}" "${runs[jn]}")× | $(ratio "${runs[bsdtar]}" "${runs[jn]}")× | $floor_col |")
  unset runs
done

{
  echo
  echo "## quarvel-host beside tar and bsdtar (whole program, warm cache)"
  echo
  echo "Wall time in ms of extracting the same files (median of 3 runs after one untimed run, interleaved),"
  echo "from a db archive with \`quarvel-host extract -q\` (\`-j1\`, and the default of one worker per online"
  echo "processor: $(nproc)) and from a tar of the extracted tree with \`tar -xf\` and \`bsdtar -xf\`. Ratios"
  echo "above 1 mean quarvel-host is faster. Small entries are 1–16 KiB; the 200,000 entries of \"many\" are"
  echo "1–4 KiB and stored; \"large\" is four stored 256 MiB entries, whose floor is the same bytes written"
  echo "with one write per file by dd (floor / default: 1 would mean no cost above the writes)."
  echo "Load average when the table was written: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min)."
  echo
  echo "| workload | entries | tar | bsdtar | -j1 | default | tar / -j1 | tar / default | bsdtar / default | floor ms (floor / default) |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---|"
  printf '%s\n' "${rows[@]}"
} >>"$results"
