#!/usr/bin/env bash
# quarvel-mount figures: bench-mount.sh [RESULTS] writes its workloads to
# build/bench/mount-work (removed afterwards; about 5 GB of disk) and replaces
# the "quarvel-mount" section of RESULTS (default bench/RESULTS.md) with wall
# times of reading every file through the mount, from the extracted files on
# disk, and of extracting with quarvel-host; and of the first listing of 200,000
# entries against ls -R of the extracted tree. Cold means the page cache of the
# files read was dropped (per file, nobody else's) and the mount is fresh. One
# reader at a time, so the machine stays usable for others. Then the decode
# cache: two 160 MiB compressed entries read in turn, and the peak memory of
# reading a 4 GiB entry at --cache-size=64M. Needs /dev/fuse.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
results=${1:-bench/RESULTS.md}
bash scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(job_count 4)" --target \
  quarvel-mount quarvel-host quarvel_plugin quarvel_mount_workloads quarvel_drop_cache >/dev/null

b=$PWD/build/bench
mount_program=$b/tools/mount/quarvel-mount
host=$b/tools/quarvel-host
drop=$b/bench/quarvel_drop_cache
work=$b/mount-work
mnt=$work/mnt
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && fusermount3 -u "$mnt"
  rm -rf "$work"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$mnt"
load_before=$(cut -d' ' -f1 /proc/loadavg)
echo "writing workloads"
"$b/bench/quarvel_mount_workloads" "$work/archives"

# Milliseconds the command takes; its output goes nowhere.
ms() {
  local start
  start=$(date +%s%N)
  "$@" >/dev/null
  echo $(( ($(date +%s%N) - start) / 1000000 ))
}
# The least of three runs.
best3() {
  local best='' t
  for _ in 1 2 3; do
    t=$(ms "$@")
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
# tar to a pipe, not to /dev/null, which tar would not read for; one pass, one process.
read_tree() { tar -cf - -C "$1" . | cat; }
mount_archive() { "$mount_program" "$1" "$mnt"; }
unmount() { fusermount3 -u "$mnt"; }
mount_and_list() { mount_archive "$1" && ls -R "$mnt"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
cold() { sync -f "$1"; "$drop" "$@"; }

rows=()
for name in small_stored small_compressed large_stored large_compressed; do
  echo "timing $name"
  archive=$work/archives/$name.db
  x=$work/x-$name
  cold "$archive"
  host_cold=$(ms "$host" extract "$archive" -C "$x")
  rm -rf "$x"
  host_warm=$(ms "$host" extract "$archive" -C "$x")
  files=$(find "$x" -type f | wc -l)
  mib=$(du -sm --apparent-size "$x" | cut -f1)
  cold "$x"
  disk_cold=$(ms read_tree "$x")
  disk_warm=$(best3 read_tree "$x")
  rm -rf "$x"

  cold "$archive"
  mount_archive "$archive"
  mount_cold=$(ms read_tree "$mnt")
  mount_again=$(best3 read_tree "$mnt")
  unmount
  fresh=''
  for _ in 1 2 3; do  # a fresh mount each time, the archive in the page cache
    mount_archive "$archive"
    t=$(ms read_tree "$mnt")
    unmount
    if [ -z "$fresh" ] || [ "$t" -lt "$fresh" ]; then fresh=$t; fi
  done
  rows+=("| $name | $files | $mib | $host_cold / $host_warm | $disk_cold / $disk_warm | $mount_cold | $fresh | $mount_again | $(ratio "$mount_cold" "$disk_cold") | $(ratio "$fresh" "$disk_warm") | $(ratio "$mount_again" "$disk_warm") |")
done

echo "timing the listing of 200,000 entries"
listing=$work/archives/listing_200000.db
x=$work/x-listing
"$host" extract "$listing" -C "$x" >/dev/null
sync -f "$x"
ls_warm=$(best3 ls -R "$x")
cold "$listing"
list_cold=$(ms mount_and_list "$listing")
unmount
list_warm=''
for _ in 1 2 3; do
  t=$(ms mount_and_list "$listing")
  unmount
  if [ -z "$list_warm" ] || [ "$t" -lt "$list_warm" ]; then list_warm=$t; fi
done
rm -rf "$x"

echo "timing the decode cache"
"$b/bench/quarvel_mount_workloads" "$work/cache" --cache-only
# Two files read a MiB of each in turn, start to end.
read_in_turn() {
  perl -e 'open(A, "<", $ARGV[0]) && open(B, "<", $ARGV[1]) or die "$!\n";
           while (sysread(A, $a, 1 << 20) + sysread(B, $b, 1 << 20)) {}' "$1" "$2"
}
x=$work/x-in-turn
"$host" extract "$work/cache/in_turn/large_compressed.db" -C "$x" >/dev/null
cold "$x/movies/cutscene_0.bik" "$x/movies/cutscene_1.bik"
turn_disk_cold=$(ms read_in_turn "$x/movies/cutscene_0.bik" "$x/movies/cutscene_1.bik")
turn_disk_warm=$(best3 read_in_turn "$x/movies/cutscene_0.bik" "$x/movies/cutscene_1.bik")
rm -rf "$x"
mount_archive "$work/cache/in_turn/large_compressed.db"
turn_mount=$(ms read_in_turn "$mnt/movies/cutscene_0.bik" "$mnt/movies/cutscene_1.bik")
unmount
# The largest entry there can be, at a small budget: the program's peak resident memory.
"$mount_program" -f --cache-size=64M "$work/cache/huge/large_compressed.db" "$mnt" &
pid=$!
until mountpoint -q "$mnt"; do sleep 0.1; done
huge_ms=$(ms cat "$mnt/movies/cutscene_0.bik")
huge_peak=$(awk '/^VmHWM/ { print int($2 / 1024) }' "/proc/$pid/status")
unmount
wait "$pid"
rm -rf "$work/cache"

section=$(mktemp)
{
  echo "## quarvel-mount (scripts/bench-mount.sh)"
  echo
  echo "Commit $(git rev-parse --short HEAD 2>/dev/null || echo unknown), $(date -u +%Y-%m-%d), $(nproc) processors, Linux $(uname -r)," \
       "FUSE $("$mount_program" --version | sed -n 's/^FUSE library //p'). Wall times in ms of one reader" \
       "(\`tar -cf - -C DIR . | cat\` to /dev/null) over every file. Cold: the page cache of the files read" \
       "(the archive, or the extracted files) dropped, and a fresh mount. Fresh mount: the archive in the page" \
       "cache, nothing decoded yet (best of 3). Same mount again: the kernel keeps the pages the mount served" \
       "(best of 3). Disk warm and quarvel-host warm: best of 3 / one run."
  echo
  echo "| archive | files | MiB | quarvel-host extract cold / warm | disk read cold / warm | mount read cold | fresh mount, archive cached | same mount again | mount / disk cold | fresh mount / disk warm | again / disk warm |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "First listing of 200,000 one-byte entries: \`quarvel-mount\` then \`ls -R\` of the mount point, from the" \
       "start of the program to the end of the listing, against \`ls -R\` of the tree \`quarvel-host\` extracted" \
       "(its folders and names in the dentry cache)."
  echo
  echo "| run | ms | ratio to ls -R of the extracted tree |"
  echo "|---|---:|---:|"
  echo "| ls -R of the extracted tree (best of 3) | $ls_warm | 1.00 |"
  echo "| mount and ls -R, archive not in the page cache | $list_cold | $(ratio "$list_cold" "$ls_warm") |"
  echo "| mount and ls -R, archive cached (best of 3) | $list_warm | $(ratio "$list_warm" "$ls_warm") |"
  echo
  echo "Decode cache: two compressed entries of 160 MiB read a MiB of each in turn, through a fresh mount at the" \
       "default --cache-size (each decoded once, into a temporary file), against the two extracted files:" \
       "mount $turn_mount ms, disk cold $turn_disk_cold ms, disk warm $turn_disk_warm ms (best of 3)." \
       "One compressed entry of 4 GiB read whole at --cache-size=64M: $huge_ms ms, the program's peak resident" \
       "memory $huge_peak MiB."
  echo
  echo "Load average (1 minute) at the start and the end of this run: $load_before and $(cut -d' ' -f1 /proc/loadavg)" \
       "on $(nproc) processors; other work on the machine moves these figures between runs."
  echo
  echo "What limits the mount: each file read through a fresh mount costs at least one request from the kernel" \
       "to the program and back (its read; a lookup as well unless its name came with attributes), and on small" \
       "files that round trip between two processes, not the bytes, sets the time; a compressed entry adds its" \
       "decode and a reopening of the archive. Files are never opened one by one, so the kernel keeps every page" \
       "it has read and a second pass over the same mount runs at page-cache speed. Large files go in requests of" \
       "the kernel's read-ahead size, each one copy out of the archive. A first listing includes opening the" \
       "archive and decoding its table, which alone takes about as long as \`ls -R\` of the extracted tree, and" \
       "building the folder tree, before the first request is answered."
} >"$section"

# Replace an earlier section of this script, keep everything else.
kept=$(mktemp)
if [ -f "$results" ]; then
  # Blank lines are held back until something follows them: none trail.
  awk '/^## quarvel-mount/ { skip = 1; next } /^## / { skip = 0 } skip { next }
       /^$/ { blanks++; next } { while (blanks > 0) { print ""; blanks-- } print }' "$results" >"$kept"
fi
{ cat "$kept"; echo; cat "$section"; } >"$results"
rm -f "$kept" "$section"
echo "figures written to $results"
