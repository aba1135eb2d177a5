#!/bin/sh
# quarvel-host extracting onto a full file system: the run stops at the first
# entry that cannot be written, with one line that names it, gives the
# system's reason and counts the entries left; the status is 1. cat with
# that file system as TMPDIR says how much room it needs there. Needs a
# private mount namespace (root) for a one-page tmpfs; says "skipped" without.
# Usage: host_full_disk_test.sh HOST PLUGIN SAMPLE WORK_DIR
set -u
host=$1 plugin=$2 sample=$3 work=$4
rm -rf "$work" && mkdir -p "$work/small"
if ! unshare --mount true 2>/dev/null; then
  echo "skipped: no private mount namespace here"
  exit 0
fi
unshare --mount sh -c '
  if ! mount -t tmpfs -o size=4k tmpfs "$4/small" 2>/dev/null; then
    echo "skipped: cannot mount a small tmpfs"
    exit 0
  fi
  "$1" --plugin "$2" extract "$3" -C "$4/small" 2>"$4/err"
  status=$?
  lines=$(grep -c "^quarvel-host: " "$4/err")
  if [ "$status" -ne 1 ] || [ "$lines" -ne 1 ] ||
     ! grep -q ": cannot extract: No space left on device; stopped, [0-9]* entr[a-z]* not extracted" "$4/err"; then
    echo "extract onto a full disk: exit $status, messages:"; cat "$4/err"
    exit 1
  fi
  # cat needs the whole entry in TMPDIR: said before anything is written.
  TMPDIR="$4/small" "$1" --plugin "$2" cat "$3" scripts/boot.lua >"$4/out" 2>"$4/err"
  status=$?
  if [ "$status" -ne 1 ] || [ -s "$4/out" ] ||
     ! grep -q "^quarvel-host: .scripts/boot.lua.: needs [0-9]* bytes free in the temporary folder .*small., which has [0-9]*; set TMPDIR" "$4/err"; then
    echo "cat with a full TMPDIR: exit $status, messages:"; cat "$4/err"
    exit 1
  fi
' sh "$host" "$plugin" "$sample" "$work"
status=$?
rm -rf "$work"
exit $status
