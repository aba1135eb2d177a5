#!/usr/bin/env bash
# Whole-program figures of quarvel-host beside its peers, warm cache, appended
# to RESULTS.md: extraction (-j1 and the default) beside tar, bsdtar, 7z and
# unzip of the same files and two floors (the same files written from memory
# by bench/write_floor.cpp in one thread and in eight); then the peak memory
# of extracting large compressed entries; then test and list of 200,000
# entries beside 7z, unzip, tar and bsdtar; then the targets on these.
# Usage: bench-host.sh WORK_DIR RESULTS.md. Called by scripts/bench.sh, which
# builds QUARVEL_BENCH_BUILD (default build/bench); about 10 GB of disk.
# QUARVEL_BENCH_RUNS sets the timed runs per command (default 3).
# shellcheck disable=SC2086  # $host and the commands are split into words on purpose
set -euo pipefail
source "$(dirname "$0")/lib.sh"
work=${1:?usage: bench-host.sh WORK_DIR RESULTS.md}
results=${2:?usage: bench-host.sh WORK_DIR RESULTS.md}
install_missing libarchive-tools p7zip-full zip unzip hyperfine time
build=${QUARVEL_BENCH_BUILD:-build/bench}
runs=${QUARVEL_BENCH_RUNS:-3}
cmake --build "$build" -j"$(job_count 4)" --target \
  quarvel-host quarvel_plugin quarvel_host_workload quarvel_write_floor >/dev/null
host="$build/tools/quarvel-host --plugin $build/plugin/quarvel.wcx"
floor=$build/bench/quarvel_write_floor
mkdir -p "$work"
out=$work/host-out
csv=$work/hyperfine.csv
trap 'rm -rf "$out" "$csv"' EXIT
# yes_no A OP B: whether the figure A meets the target (OP is <=, >= or <); a
# ratio that could not be taken ("-") does not.
yes_no() { if awk -v a="$1" -v op="$2" -v b="$3" 'BEGIN { exit !(a == a + 0 && (op == "<=" ? a <= b : op == ">=" ? a >= b : a < b)) }'; then echo yes; else echo '**no**'; fi; }

# time_rounds PREPARE NAME=COMMAND...: $runs rounds, each running every
# command once through hyperfine, which runs PREPARE (untimed) before each,
# starting one command later each round so that no command always follows the
# same one. Fills ms[NAME] with the median. The inputs were just written or
# read, so they are in the page cache: no round is spent warming it.
declare -A ms
time_rounds() {
  local prepare=$1 round i n pair
  shift
  local names=() commands=()
  for pair in "$@"; do names+=("${pair%%=*}"); commands+=("${pair#*=}"); done
  n=${#names[@]}
  declare -A samples=()
  for ((round = 0; round < runs; round++)); do
    local args=()
    for ((i = 0; i < n; i++)); do
      local k=$(( (i + round) % n ))
      args+=(-n "${names[k]}" "${commands[k]}")
    done
    hyperfine -N --style none --runs 1 --prepare "$prepare" --export-csv "$csv" "${args[@]}" >/dev/null
    while IFS=, read -r name mean _; do
      [ "$name" = command ] || samples[$name]+="$(awk -v s="$mean" 'BEGIN { printf "%.0f", s * 1000 }') "
    done <"$csv"
  done
  for name in "${names[@]}"; do
    ms[$name]=$(median ${samples[$name]})
  done
}

# The archives, and the same files as tar, 7z (stored, -mx0) and zip (stored,
# -0) archives and as the floor's manifest, each made from what quarvel-host
# extracted.
prepare_workload() {
  local kind=$1 tree=$work/tree
  [ -f "$work/host_$kind.db" ] || "$build/bench/quarvel_host_workload" "$kind" "$work/host_$kind.db"
  [ -f "$work/host_$kind.zip" ] && return
  rm -rf "$tree" "$work/host_$kind".{tar,7z,zip,files} && mkdir -p "$tree"
  $host -q extract "$work/host_$kind.db" -C "$tree"
  tar -cf "$work/host_$kind.tar" -C "$tree" .
  (cd "$tree" && find . -type f -printf '%s %P\n' >"../host_$kind.files" \
     && 7z a -bd -mx0 "../host_$kind.7z" . >/dev/null && zip -q -0 -r "../host_$kind.zip" .)
  rm -rf "$tree"
}

# A fresh, empty folder for each run, earlier runs' writes flushed. Removing
# 200,000 files takes one process long on a busy machine: eight share it.
fresh_out="bash -c 'find $out -mindepth 2 -maxdepth 2 -print0 2>/dev/null | xargs -0 -r -n 1 -P 8 rm -rf;
  rm -rf $out && mkdir -p $out && sync'"
kinds=(small_stored small_compressed many large)
commands=(j1 default tar bsdtar 7z unzip floor1 floor8)
declare -A table entries
table_load_start=$(load_average)
for kind in "${kinds[@]}"; do
  prepare_workload "$kind"
  w=$work/host_$kind
  entries[$kind]=$(wc -l <"$w.files")
  echo "timing extraction of $kind"
  time_rounds "$fresh_out" \
    "j1=$host -q extract -j1 $w.db -C $out" \
    "default=$host -q extract $w.db -C $out" \
    "tar=tar -xf $w.tar -C $out" \
    "bsdtar=bsdtar -xf $w.tar -C $out" \
    "7z=7z x -bd -y -o$out $w.7z" \
    "unzip=unzip -q $w.zip -d $out" \
    "floor1=$floor $w.files $out 1" \
    "floor8=$floor $w.files $out 8"
  for c in "${commands[@]}"; do table[$kind.$c]=${ms[$c]}; done
done
table_load_end=$(load_average)

# shellcheck disable=SC2016  # backquotes are Markdown here
label() {
  case $1 in
    j1) echo '`quarvel-host extract -q -j1`' ;;
    default) echo "\`quarvel-host extract -q\` ($(nproc) workers)" ;;
    tar) echo '`tar -xf`' ;;
    bsdtar) echo '`bsdtar -xf`' ;;
    7z) echo '`7z x` of a .7z made with `-mx0`' ;;
    unzip) echo '`unzip` of a zip made with `-0`' ;;
    floor1) echo 'floor, 1 thread' ;;
    floor8) echo 'floor, 8 threads' ;;
  esac
}
{
  echo
  echo "## quarvel-host beside its peers and floors (whole program, warm cache)"
  echo
  echo "Wall time in ms of extracting the same files into a fresh, empty folder (made, and earlier runs' writes"
  echo "flushed, outside the clock): from a db archive with quarvel-host, from archives of the tree it extracted"
  echo "with the others. Floors: bench/write_floor.cpp creates, writes and closes the same files (names, folders,"
  echo "sizes) from memory, in one thread, or in eight threads each with its own slice and its own folders; what no"
  echo "extractor can beat. hyperfine, $runs rounds, each round every command once, the order turning by one each"
  echo "round, the inputs in the page cache; the median is shown with its ratio to \`tar -xf\` (below 1: faster)."
  echo "small_*: 20,000 entries of 1–16 KiB; many: 200,000 stored entries of 1–4 KiB; large: four stored entries of"
  echo "256 MiB. $(nproc) processors. Load average at the start and the end of this table: $table_load_start and"
  echo "$table_load_end (1, 5, 15 min)."
  echo
  header="| command |" rule="|---|"
  for kind in "${kinds[@]}"; do
    header+=" $kind (${entries[$kind]}) ms | / tar |"
    rule+="---:|---:|"
  done
  echo "$header"
  echo "$rule"
  for c in "${commands[@]}"; do
    row="| $(label "$c") |"
    for kind in "${kinds[@]}"; do row+=" ${table[$kind.$c]} | $(ratio "${table[$kind.$c]}" "${table[$kind.tar]}") |"; done
    echo "$row"
  done
} >>"$results"

# Peak resident memory (maxrss of a fresh process) of extracting one compressed
# entry of 4 GiB - 1 bytes into a real folder, beside listing the same archive:
# the difference is what the extraction itself holds. Then eight compressed
# entries of 512 MiB by eight workers: the whole program's peak.
echo "measuring peak memory"
memory_load=$(load_average)
huge=$work/host_huge.db
wide=$work/host_wide.db
[ -f "$huge" ] || "$build/bench/quarvel_host_workload" huge "$huge"
[ -f "$wide" ] || "$build/bench/quarvel_host_workload" wide "$wide"
maxrss_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }
rm -rf "$out" && mkdir -p "$out"
list_kib=$(maxrss_kib $host -q list "$huge")
extract_kib=$(maxrss_kib $host -q extract -j1 "$huge" -C "$out")
rm -rf "$out" && mkdir -p "$out"
wide_list_kib=$(maxrss_kib $host -q list "$wide")
wide_kib=$(maxrss_kib $host -q extract -j 8 "$wide" -C "$out")
rm -rf "$out" "$huge" "$wide"
raise_mib=$(( (extract_kib - list_kib) / 1024 ))
wide_mib=$(( wide_kib / 1024 ))
{
  echo
  echo "## Peak memory of extracting large compressed entries (whole program)"
  echo
  echo "One compressed entry of 4 GiB - 1 bytes (its LZO1X stream about 16.8 MB, nearly all one match's length"
  echo "extension), extracted by \`quarvel-host extract -j1\` into a folder on disk; and eight compressed entries"
  echo "of 512 MiB each, extracted by \`quarvel-host extract -j 8\`. Peak resident memory is the process's maxrss"
  echo "(GNU time), beside that of \`quarvel-host list\` of the same archive. The first target is on what"
  echo "extraction adds, the second on the whole program."
  echo "Load average at the start and the end: $memory_load and $(load_average) (1, 5, 15 min)."
  echo
  echo "| workload | list MiB | extract MiB | raised by MiB | target | met |"
  echo "|---|---:|---:|---:|---:|---|"
  echo "| one 4 GiB entry, -j1 | $(( list_kib / 1024 )) | $(( extract_kib / 1024 )) | $raise_mib | raised ≤ 64 | $(yes_no "$raise_mib" '<=' 64) |"
  echo "| eight 512 MiB entries, -j 8 | $(( wide_list_kib / 1024 )) | $wide_mib | $(( (wide_kib - wide_list_kib) / 1024 )) | peak ≤ 256 | $(yes_no "$wide_mib" '<=' 256) |"
} >>"$results"

# Testing and listing the 200,000 entries of "many": nothing is written, so
# hyperfine needs no preparation between runs.
echo "timing test and list"
many=$work/host_many
check_load=$(load_average)
time_rounds true \
  "test=$host -q test $many.db" \
  "7z t=7z t -bd $many.7z" \
  "unzip -t=unzip -tq $many.zip"
declare -A checked=([test]=${ms[test]} [7z]=${ms[7z t]} [unzip]=${ms[unzip -t]})
time_rounds true \
  "list=$host list $many.db" \
  "tar -tf=tar -tf $many.tar" \
  "bsdtar -tf=bsdtar -tf $many.tar" \
  "7z l=7z l $many.7z" \
  "unzip -l=unzip -l $many.zip"
{
  echo
  echo "## quarvel-host test and list beside their peers (whole program, warm cache)"
  echo
  echo "Wall time in ms for the 200,000 stored entries of \"many\" (1–4 KiB each): \`quarvel-host test -q\` (the"
  echo "default of one worker per processor) reads and checks every entry, \`7z t\` and \`unzip -tq\` do the same"
  echo "for the same files stored in a .7z (\`-mx0\`) and a zip (\`-0\`); \`quarvel-host list\` prints its table"
  echo "of entries to /dev/null, the others their listings of the same files. Timed as the table above ($runs"
  echo "rounds, order turning; median; ratios of the peers to quarvel-host: above 1, quarvel-host is faster)."
  echo "Load average at the start and the end: $check_load and $(load_average) (1, 5, 15 min)."
  echo
  echo "| quarvel-host test | 7z t | unzip -t | 7z t / quarvel-host test | unzip -t / quarvel-host test |"
  echo "|---:|---:|---:|---:|---:|"
  echo "| ${checked[test]} | ${checked[7z]} | ${checked[unzip]} | $(ratio "${checked[7z]}" "${checked[test]}") | $(ratio "${checked[unzip]}" "${checked[test]}") |"
  echo
  echo "| quarvel-host list | tar -tf | bsdtar -tf | 7z l | unzip -l | tar -tf / quarvel-host list |"
  echo "|---:|---:|---:|---:|---:|---:|"
  echo "| ${ms[list]} | ${ms[tar -tf]} | ${ms[bsdtar -tf]} | ${ms[7z l]} | ${ms[unzip -l]} | $(ratio "${ms[tar -tf]}" "${ms[list]}") |"
} >>"$results"

# The targets on the whole program, from the tables above.
{
  echo
  echo "## Targets of the whole program"
  echo
  echo "| workload | measure | measured | target | met |"
  echo "|---|---|---:|---:|---|"
  for kind in small_stored small_compressed many; do
    t=${table[$kind.tar]} j1=${table[$kind.j1]} jn=${table[$kind.default]}
    r=$(ratio "$j1" "$t");                        echo "| $kind | -j1 / tar -xf | $r | ≤ 1.00 | $(yes_no "$r" '<=' 1) |"
    r=$(ratio "$j1" "${table[$kind.floor1]}");    echo "| $kind | -j1 / floor, 1 thread | $r | ≤ 1.30 | $(yes_no "$r" '<=' 1.3) |"
    r=$(ratio "$t" "$jn");                        echo "| $kind | tar -xf / default (times faster) | $r | ≥ 3.00 | $(yes_no "$r" '>=' 3) |"
    r=$(ratio "$jn" "${table[$kind.floor8]}");    echo "| $kind | default / floor, 8 threads | $r | ≤ 1.30 | $(yes_no "$r" '<=' 1.3) |"
  done
  r=$(ratio "${checked[test]}" "${checked[7z]}"); echo "| many | test / 7z t | $r | < 1.00 | $(yes_no "$r" '<' 1) |"
  r=$(ratio "${ms[list]}" "${ms[tar -tf]}");      echo "| many | list / tar -tf | $r | ≤ 1.00 | $(yes_no "$r" '<=' 1) |"
} >>"$results"
