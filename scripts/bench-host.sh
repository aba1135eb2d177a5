#!/usr/bin/env bash
# Whole-program wall times of `quarvel-host extract` beside `tar -xf` and
# `bsdtar -xf` of the same files, warm cache: each archive is first extracted
# by quarvel-host (and that tree packed with tar), every extractor runs once
# untimed, then three timed runs each, interleaved; the median is reported.
# Then the peak resident memory of extracting one 4 GiB entry and eight of
# 512 MiB by eight workers, and
# `quarvel-host test` of 200,000 entries beside `7z t` and `unzip -t`.
# Usage: bench-host.sh WORK_DIR RESULTS.md  (appends sections to RESULTS.md).
# Called by scripts/bench.sh; needs the bench build and about 10 GB of disk.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work=${1:?usage: bench-host.sh WORK_DIR RESULTS.md}
results=${2:?usage: bench-host.sh WORK_DIR RESULTS.md}
bash scripts/setup.sh libarchive-tools p7zip-full zip unzip hyperfine time
build=build/bench
cmake --build --preset bench -j"$(job_count)" >/dev/null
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
    # The same files stored (no compression) for the test comparison below.
    if [ "$kind" = many ]; then
      rm -f "$work/host_many.7z" "$work/host_many.zip"
      (cd "$work/tree" && 7z a -bd -mx0 ../host_many.7z . >/dev/null && zip -q -0 -r ../host_many.zip .)
    fi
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

# Peak resident memory (maxrss of a fresh process) of extracting one compressed
# entry of 4 GiB - 1 bytes into a real folder, beside listing the same archive:
# the difference is what the extraction itself holds. Then eight compressed
# entries of 512 MiB by eight workers: the whole program's peak.
huge=$work/host_huge.db
wide=$work/host_wide.db
[ -f "$huge" ] || "$build/bench/quarvel_host_workload" huge "$huge"
[ -f "$wide" ] || "$build/bench/quarvel_host_workload" wide "$wide"
maxrss_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
rm -rf "$out" && mkdir -p "$out"
list_kib=$(maxrss_kib "${host[@]}" list "$huge")
extract_kib=$(maxrss_kib "${host[@]}" extract -j1 "$huge" -C "$out")
rm -rf "$out" && mkdir -p "$out"
wide_list_kib=$(maxrss_kib "${host[@]}" list "$wide")
wide_kib=$(maxrss_kib "${host[@]}" extract -j 8 "$wide" -C "$out")
rm -rf "$out"
raise_mib=$(( (extract_kib - list_kib) / 1024 ))
wide_mib=$(( wide_kib / 1024 ))
{
  echo
  echo "## Peak memory of extracting large compressed entries (whole program)"
  echo
  echo "One compressed entry of 4 GiB - 1 bytes (its LZO1X stream $(awk -v b="$(stat -c %s "$huge")" 'BEGIN { printf "%.1f", b / 1e6 }') MB, nearly all one"
  echo "match's length extension), extracted by \`quarvel-host extract -j1\` into a folder on disk; and eight"
  echo "compressed entries of 512 MiB each, extracted by \`quarvel-host extract -j 8\`. Peak resident memory"
  echo "is the process's maxrss (GNU time), beside that of \`quarvel-host list\` of the same archive. The"
  echo "first target is on what extraction adds, the second on the whole program."
  echo "Load average: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min)."
  echo
  echo "| workload | list MiB | extract MiB | raised by MiB | target | met |"
  echo "|---|---:|---:|---:|---:|---|"
  echo "| one 4 GiB entry, -j1 | $(( list_kib / 1024 )) | $(( extract_kib / 1024 )) | $raise_mib | raised ≤ 64 | $([ "$raise_mib" -le 64 ] && echo yes || echo '**no**') |"
  echo "| eight 512 MiB entries, -j 8 | $(( wide_list_kib / 1024 )) | $wide_mib | $(( (wide_kib - wide_list_kib) / 1024 )) | peak ≤ 256 | $([ "$wide_mib" -le 256 ] && echo yes || echo '**no**') |"
} >>"$results"

# `quarvel-host test` (PK_TEST through every worker, nothing written) beside
# `7z t` and `unzip -t` of the same 200,000 files stored. hyperfine runs each
# command once untimed, then five times; two passes, the second in reverse
# order, and the median of each pass averaged.
tests=("${host[*]} test $work/host_many.db" "7z t $work/host_many.7z" "unzip -tq $work/host_many.zip")
csv=$work/hyperfine.csv
declare -A test_ms=()
for pass in forward reverse; do
  order=("${tests[@]}")
  [ "$pass" = reverse ] && order=("${tests[2]}" "${tests[1]}" "${tests[0]}")
  hyperfine -N --style none --warmup 1 --runs 5 --export-csv "$csv" "${order[@]}" >/dev/null
  while IFS=, read -r command _ _ median _; do
    [ "$command" = command ] && continue
    test_ms[$command]=$(awk -v sum="${test_ms[$command]:-0}" -v m="$median" 'BEGIN { printf "%.0f", sum + m * 500 }')
  done <"$csv"
done
rm -f "$csv"
host_ms=${test_ms[${tests[0]}]}
sevenz_ms=${test_ms[${tests[1]}]}
unzip_ms=${test_ms[${tests[2]}]}
{
  echo
  echo "## quarvel-host test beside 7z t and unzip -t (whole program, warm cache)"
  echo
  echo "Wall time in ms of checking the 200,000 stored entries of \"many\" (1–4 KiB each): \`quarvel-host test -q\`"
  echo "of the db archive (the default of one worker per online processor: $(nproc)), \`7z t\` of the same files"
  echo "in a .7z made with \`-mx0\` and \`unzip -tq\` of a stored zip. hyperfine, one untimed run then five;"
  echo "two passes in opposite orders, their medians averaged. Ratios above 1 mean quarvel-host is faster."
  echo "Load average: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min)."
  echo
  echo "| quarvel-host test | 7z t | unzip -t | 7z t / quarvel-host | unzip -t / quarvel-host | target (7z t / quarvel-host) | met |"
  echo "|---:|---:|---:|---:|---:|---:|---|"
  echo "| $host_ms | $sevenz_ms | $unzip_ms | $(ratio "$sevenz_ms" "$host_ms")× | $(ratio "$unzip_ms" "$host_ms")× | > 1 | $([ "$host_ms" -lt "$sevenz_ms" ] && echo yes || echo '**no**') |"
} >>"$results"
