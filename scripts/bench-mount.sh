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
# reading a 4 GiB entry at --cache-size=64M. Last, beside squashfuse on a
# squashfs image (LZO) of the same files: mounting 200,000 entries until ls of
# the root answers, and a cold read of the 20,000 small files; with
# QUARVEL_MOUNT_BEFORE=PROGRAM an older quarvel-mount is timed there too, in
# the same rounds. Builds QUARVEL_BENCH_BUILD (default build/bench); QUARVEL_BENCH_RUNS
# sets the rounds of that last part (default 3). Needs /dev/fuse.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
results=${1:-bench/RESULTS.md}
bash scripts/setup.sh
install_missing squashfuse squashfs-tools
build=${QUARVEL_BENCH_BUILD:-build/bench}
runs=${QUARVEL_BENCH_RUNS:-3}
before=${QUARVEL_MOUNT_BEFORE:-}
cmake --preset bench -B "$build" >/dev/null
cmake --build "$build" -j"$(job_count 4)" --target \
  quarvel-mount quarvel-host quarvel_plugin quarvel_mount_workloads quarvel_drop_cache >/dev/null

b=$(realpath "$build")
mount_program=$b/tools/mount/quarvel-mount
host=("$b/tools/quarvel-host" --plugin "$b/plugin/quarvel.wcx")  # the build tree has no installed plug-in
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
load_before=$(load_average | cut -d' ' -f1)
echo "writing workloads"
"$b/bench/quarvel_mount_workloads" "$work/archives"

# The least of three runs, in milliseconds, or "failed".
best3() {
  local best='' t
  for _ in 1 2 3; do
    t=$(elapsed_ms "$@")
    if [ "$t" = failed ]; then echo failed; return; fi
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  echo "$best"
}
# tar to a pipe, not to /dev/null, which tar would not read for; one pass, one process.
read_tree() { tar -cf - -C "$1" . | cat; }
mount_archive() { "$mount_program" "$1" "$mnt"; }
unmount() { fusermount3 -u "$mnt"; }
mount_and_list() { mount_archive "$1" && ls -R "$mnt"; }
cold() { sync -f "$1"; "$drop" "$@"; }
# make_image DIR NAME: the squashfs image squashfuse mounts, of the files quarvel-host extracted.
make_image() { mksquashfs "$1" "$work/$2.sqfs" -comp lzo -noappend -quiet -no-progress >/dev/null; }

rows=()
for name in small_stored small_compressed large_stored large_compressed; do
  echo "timing $name"
  archive=$work/archives/$name.db
  x=$work/x-$name
  cold "$archive"
  host_cold=$(elapsed_ms "${host[@]}" extract "$archive" -C "$x")
  rm -rf "$x"
  host_warm=$(elapsed_ms "${host[@]}" extract "$archive" -C "$x")
  files=$(find "$x" -type f | wc -l)
  mib=$(du -sm --apparent-size "$x" | cut -f1)
  cold "$x"
  disk_cold=$(elapsed_ms read_tree "$x")
  disk_warm=$(best3 read_tree "$x")
  case $name in small_*) make_image "$x" "$name" ;; esac
  rm -rf "$x"

  cold "$archive"
  mount_archive "$archive"
  mount_cold=$(elapsed_ms read_tree "$mnt")
  mount_again=$(best3 read_tree "$mnt")
  unmount
  fresh=''
  for _ in 1 2 3; do  # a fresh mount each time, the archive in the page cache
    mount_archive "$archive"
    t=$(elapsed_ms read_tree "$mnt")
    unmount
    if [ -z "$fresh" ] || [ "$t" -lt "$fresh" ]; then fresh=$t; fi
  done
  rows+=("| $name | $files | $mib | $host_cold / $host_warm | $disk_cold / $disk_warm | $mount_cold | $fresh | $mount_again | $(ratio "$mount_cold" "$disk_cold") | $(ratio "$fresh" "$disk_warm") | $(ratio "$mount_again" "$disk_warm") |")
done

echo "timing the listing of 200,000 entries"
listing=$work/archives/listing_200000.db
x=$work/x-listing
"${host[@]}" extract "$listing" -C "$x" >/dev/null
sync -f "$x"
make_image "$x" listing_200000
ls_warm=$(best3 ls -R "$x")
cold "$listing"
list_cold=$(elapsed_ms mount_and_list "$listing")
unmount
list_warm=''
for _ in 1 2 3; do
  t=$(elapsed_ms mount_and_list "$listing")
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
"${host[@]}" extract "$work/cache/in_turn/large_compressed.db" -C "$x" >/dev/null
cold "$x/movies/cutscene_0.bik" "$x/movies/cutscene_1.bik"
turn_disk_cold=$(elapsed_ms read_in_turn "$x/movies/cutscene_0.bik" "$x/movies/cutscene_1.bik")
turn_disk_warm=$(best3 read_in_turn "$x/movies/cutscene_0.bik" "$x/movies/cutscene_1.bik")
rm -rf "$x"
mount_archive "$work/cache/in_turn/large_compressed.db"
turn_mount=$(elapsed_ms read_in_turn "$mnt/movies/cutscene_0.bik" "$mnt/movies/cutscene_1.bik")
unmount
# The largest entry there can be, at a small budget: the program's peak resident memory.
"$mount_program" -f --cache-size=64M "$work/cache/huge/large_compressed.db" "$mnt" &
pid=$!
until mountpoint -q "$mnt"; do sleep 0.1; done
huge_ms=$(elapsed_ms cat "$mnt/movies/cutscene_0.bik")
huge_peak=$(awk '/^VmHWM/ { print int($2 / 1024) }' "/proc/$pid/status")
unmount
wait "$pid"
rm -rf "$work/cache"

echo "timing the targets beside squashfuse"
programs=(quarvel)
[ -n "$before" ] && programs+=(before)
programs+=(squashfuse)
image_of() { if [ "$1" = squashfuse ]; then echo "$work/$2.sqfs"; else echo "$work/archives/$2.db"; fi; }
mount_with() {
  case $1 in
    quarvel) "$mount_program" "$(image_of "$1" "$2")" "$mnt" ;;
    before) "$before" "$(image_of "$1" "$2")" "$mnt" ;;
    squashfuse) squashfuse "$(image_of "$1" "$2")" "$mnt" ;;
  esac
}
mount_and_ls_root() { mount_with "$1" "$2" && ls "$mnt"; }
declare -A beside
# Each round runs every program in turn, starting one later each round, so
# that a change of the machine's load falls on all of them alike.
for ((round = 0; round < runs; round++)); do
  for ((i = 0; i < ${#programs[@]}; i++)); do
    p=${programs[(i + round) % ${#programs[@]}]}
    cold "$(image_of "$p" listing_200000)"
    t=$(elapsed_ms mount_and_ls_root "$p" listing_200000)
    unmount
    beside[$p,list_cold]+="$t "
    t=$(elapsed_ms mount_and_ls_root "$p" listing_200000)
    unmount
    beside[$p,list_cached]+="$t "
    for name in small_compressed small_stored; do
      cold "$(image_of "$p" "$name")"
      mount_with "$p" "$name"
      t=$(elapsed_ms read_tree "$mnt")
      unmount
      beside[$p,$name]+="$t "
    done
  done
done
# beside_row LABEL KEY TARGET: median ms of each program and quarvel-mount's ratio to squashfuse.
# shellcheck disable=SC2086  # the runs of a program are words
beside_row() {
  local row="| $1 |" p
  for p in "${programs[@]}"; do row+=" $(median ${beside[$p,$2]}) |"; done
  echo "$row $(ratio "$(median ${beside[quarvel,$2]})" "$(median ${beside[squashfuse,$2]})") | $3 |"
}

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
  echo "Beside squashfuse $(dpkg-query -W -f='${Version}' squashfuse 2>/dev/null) on a squashfs image of the same files" \
       "(\`mksquashfs -comp lzo\`, made from the tree quarvel-host extracted): median ms of $runs rounds, each running" \
       "every program once, a fresh mount each time. Mount and ls: from the start of the mount program until \`ls\` of" \
       "the root has answered. Cold read: the archive's (the image's) page cache dropped, every file read as above." \
       "${before:+Before: $before.}"
  echo
  header="| measure | quarvel-mount |"
  rule="|---|---:|"
  if [ -n "$before" ]; then
    header+=" quarvel-mount before |"
    rule+="---:|"
  fi
  echo "$header squashfuse | quarvel-mount / squashfuse | target |"
  echo "$rule---:|---:|---|"
  beside_row "mount 200,000 entries and ls the root, archive not in the page cache" list_cold "within 3x"
  beside_row "mount 200,000 entries and ls the root, archive cached" list_cached "within 3x"
  beside_row "cold read of 20,000 small compressed files" small_compressed "within 1.5x"
  beside_row "cold read of 20,000 small stored files" small_stored "within 1.5x"
  echo
  echo "Load average (1 minute) at the start and the end of this run: $load_before and $(load_average | cut -d' ' -f1)" \
       "on $(nproc) processors; other work on the machine moves these figures between runs."
  echo
  echo "What limits the mount: each file read through a fresh mount costs one request from the kernel to the" \
       "program and back, its read (listings carry every name's attributes, so there is no lookup, and files are" \
       "never opened one by one), and on small files that round trip between two processes, not the bytes, sets" \
       "the time; a small compressed entry is decoded straight into the answer. On a cold archive the first" \
       "listing of a folder has the system read its small files' data ahead in archive order. The kernel keeps" \
       "every page it has read, so a second pass over the same mount runs at page-cache speed. Large files go in" \
       "requests of the kernel's read-ahead size, each one copy out of the archive. A first listing includes" \
       "opening the archive and decoding its table, then building the folder tree, before the first request is" \
       "answered."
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
