#!/usr/bin/env bash
# Drives the real Double Commander (Debian's doublecmd-qt) under a virtual X
# server: registers the freshly built plug-in for the db extension in a
# private configuration, opens an archive, copies every entry out with the
# file manager's own copy command, quits, and compares the copied tree with
# what quarvel-host extracts from the same archive. Runs for the sample, for
# a generated archive with every kind of entry and for one that mixes
# ordinary entries with hostile names (climbing out, absolute, drives,
# streams, devices). The target folder lies four levels down a fresh scratch
# tree, and nothing may appear in that tree outside it. Then runs the file
# manager's Test Archive(s) inside the generated archive, where every entry
# must pass, and inside a damaged one, where exactly its bad entry must be
# reported bad. Every wait has a time limit; a failed case keeps its
# screenshots and logs and says where.
# Usage: test-doublecmd.sh [--screenshot FILE.png]  (FILE: the window after the
# sample is copied). QUARVEL_DOUBLECMD_WORK names the scratch folder.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
build=${QUARVEL_BUILD_DIR:-$root/build/ci}
screenshot_out=
if [ "${1:-}" = --screenshot ]; then screenshot_out=$(realpath -m "${2:?--screenshot needs a file}"); fi

bash scripts/setup.sh doublecmd-qt xvfb xdotool imagemagick >/dev/null || exit 1
plugin=$build/plugin/quarvel.wcx
host=$build/tools/quarvel-host
make_fixture=$build/tests/doublecmd/make_doublecmd_fixture
for f in "$plugin" "$host" "$make_fixture"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "missing $f: build the ci preset first" >&2; echo "doublecmd: 0 passed, 1 failed"; exit 1; }
done

work=$(realpath -m "${QUARVEL_DOUBLECMD_WORK:-$build/doublecmd-test}")
rm -rf "$work"
mkdir -p "$work"
xvfb_pid=
dc_pid=
cleanup() {
  [ -z "$dc_pid" ] || kill "$dc_pid" 2>/dev/null
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT

# wait_for WHAT SECONDS COMMAND...: polls the command until it succeeds.
wait_for() {
  local what=$1 limit=$2 waited=0
  shift 2
  until "$@" >/dev/null 2>&1; do
    if [ "$waited" -ge $((limit * 5)) ]; then
      echo "timed out after ${limit} s waiting for $what"
      return 1
    fi
    sleep 0.2
    waited=$((waited + 1))
  done
}
# No X call may hang the run.
x() { timeout 10 "$@"; }

# One X server for all cases, on a display number it picks itself.
Xvfb -displayfd 3 -screen 0 1024x700x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
if ! wait_for "the X server" 15 grep -q . "$work/display"; then
  cat "$work/xvfb.log"
  echo "doublecmd: 0 passed, 1 failed"
  exit 1
fi
export DISPLAY=:$(head -n 1 "$work/display")

write_config() {
  cat >"$1/config/doublecmd.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<doublecmd DCVersion="1.0.10" ConfigVersion="13">
  <Behaviours>
    <ShowCurDirTitleBar>True</ShowCurDirTitleBar>
  </Behaviours>
  <Log Enabled="True" Count="0" LogFileWithDateInName="False">
    <FileName>$1/operations.log</FileName>
    <Options>1023</Options>
  </Log>
  <Plugins>
    <WcxPlugins>
      <WcxPlugin Enabled="True">
        <ArchiveExt>db</ArchiveExt>
        <Path>$plugin</Path>
        <Flags>448</Flags>
      </WcxPlugin>
    </WcxPlugins>
  </Plugins>
</doublecmd>
EOF
}

main_window() { x xdotool search --onlyvisible --name "Double Commander" | head -n 1; }
title_shows() { x xdotool getwindowname "$(main_window)" | grep -qF "($1/)"; }
window_named() { x xdotool search --onlyvisible --name "$1" | grep -q .; }
no_window_named() { ! window_named "$1"; }
copied_files() { grep -c '^.*Done: Extract file' "$1" 2>/dev/null; }
copy_finished() {
  local log=$1 expected=$2
  if grep -q 'Error:' "$log" 2>/dev/null; then return 0; fi
  [ "$(copied_files "$log")" -ge "$expected" ]
}
dc_exited() { ! kill -0 "$dc_pid" 2>/dev/null; }
tested_entries() { grep -c 'Test file integrity' "$1" 2>/dev/null; }
shot() { x import -window root "$1" 2>/dev/null; }

tree_outline() { (cd "$1" && find . \( -type f -printf '%p file %s\n' \) -o -printf '%p %y\n' | sort); }
# What the scratch tree holds besides the target folder and the folders above it.
outside_target() {
  (cd "$1" && find . -mindepth 1 -path ./one/two/three/target -prune -o -print |
    grep -vxE '\./one|\./one/two|\./one/two/three')
}

# open_archive DIR ARCHIVE RIGHT: starts the file manager in DIR's private
# configuration on ARCHIVE's folder, RIGHT in the other panel, and opens the
# archive in a panel that takes keys. Sets the caller's w to the main window.
open_archive() {
  local dir=$1 archive=$2 right=$3 n
  mkdir -p "$dir"/{home,config,shots}
  write_config "$dir"
  HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config XDG_DATA_HOME=$dir/home/.local/share \
    XDG_CACHE_HOME=$dir/home/.cache XDG_RUNTIME_DIR= LC_ALL=C.UTF-8 LANG=C.UTF-8 LANGUAGE= \
    QT_QPA_PLATFORM=xcb doublecmd --config-dir="$dir/config" --no-splash \
    -P L -L "$archive" -R "$right" >"$dir/doublecmd.log" 2>&1 </dev/null &
  dc_pid=$!

  wait_for "the window on the archive's folder" 40 title_shows "$(dirname "$archive")" || return 1
  w=$(main_window)
  # No window manager: focus is given, not activated.
  x xdotool windowfocus --sync "$w" || return 1
  # The archive is listed on the file manager's threads; its panel connects when done. Under load the
  # cursor may reach the archive only after a first key, which then opens nothing: the key is sent again
  # every 8 s until the archive connects.
  local waited=0
  until grep -q "Creating connection TWcxArchiveFileSourceConnection" "$dir/doublecmd.log"; do
    if [ $((waited % 40)) -eq 0 ]; then x xdotool key ctrl+Next; fi
    if [ "$waited" -ge 200 ]; then
      echo "timed out after 40 s waiting for the archive to be listed"
      return 1
    fi
    sleep 0.2
    waited=$((waited + 1))
  done
  sleep 1
  # The opened archive's panel takes keys again once clicked.
  read -r n < <(x xdotool getwindowgeometry --shell "$w" | sed -n 's/^HEIGHT=//p')
  x xdotool mousemove --window "$w" 150 $((n * 4 / 5)) click 1
  sleep 0.5
  shot "$dir/shots/archive-open.png"
}

visible_windows() {
  local id
  for id in $(x xdotool search --onlyvisible --name .); do echo "$id $(x xdotool getwindowname "$id")"; done
}

# Exit is asked for again while the file manager stays: a key sent while a
# window that has just closed still held the focus is lost.
quit_file_manager() {
  local attempt
  for attempt in 1 2 3 4; do
    x xdotool windowfocus --sync "$1"
    x xdotool key alt+x
    if wait_for "the file manager to quit" 8 dc_exited >/dev/null; then
      dc_pid=
      return 0
    fi
    shot "$dir/shots/quit-$attempt.png"
  done
  echo "the file manager did not quit after Alt+X, asked 4 times in 32 s; visible windows:"
  visible_windows
  echo "end of its log:"
  tail -n 15 "$dir/doublecmd.log"
  return 1
}

# run_case NAME ARCHIVE: one start of the file manager, one copy, one comparison.
run_case() {
  local name=$1 source_archive=$2 dir=$work/$1 archive w expected
  local scratch=$dir/scratch target=$dir/scratch/one/two/three/target
  mkdir -p "$dir/archive" "$target"
  archive=$dir/archive/$name.db
  cp "$source_archive" "$archive"
  "$host" --plugin "$plugin" extract "$archive" -C "$dir/reference" >"$dir/reference.log" 2>&1 || {
    echo "quarvel-host cannot extract $archive (see $dir/reference.log)"; return 1; }
  expected=$(find "$dir/reference" -type f | wc -l)
  open_archive "$dir" "$archive" "$target" || return 1
  x xdotool key ctrl+a
  sleep 0.3
  x xdotool key F5
  wait_for "the copy dialog" 15 window_named "^Copy file" || return 1
  shot "$dir/shots/copy-dialog.png"
  x xdotool key Return
  wait_for "$expected files copied" 60 copy_finished "$dir/operations.log" "$expected" || return 1
  if grep 'Error:' "$dir/operations.log"; then return 1; fi
  wait_for "the copy dialog to close" 15 no_window_named "^Copy file" || return 1
  shot "$dir/shots/copied.png"
  if [ -n "$screenshot_out" ] && [ "$name" = sample ]; then
    x import -window "$w" -colors 64 "PNG8:$screenshot_out" && echo "        screenshot written to $screenshot_out"
  fi
  quit_file_manager "$w" || return 1
  if outside_target "$scratch" >"$dir/outside.txt"; then
    echo "written outside the target folder $target:"
    sed "s|^\.|$scratch|" "$dir/outside.txt"
    return 1
  fi
  diff -r "$dir/reference" "$target" || return 1
  # diff compares bytes; kinds and file sizes, said once more so that a mismatch reads plainly.
  diff <(tree_outline "$dir/reference") <(tree_outline "$target") || return 1
  echo "        $expected files and the folders above them match quarvel-host extract"
}

# One poll of a running test. An entry found bad stops the test with a
# question; Skip, its default button, goes on to the next entry.
test_done() {
  local log=$1 expected=$2 shots=$3
  if window_named '^Double Commander$'; then
    skipped=$((skipped + 1))
    shot "$shots/bad-entry-$skipped.png"
    x xdotool key Return
    wait_for "the question to close" 10 no_window_named '^Double Commander$' || return 1
  fi
  [ "$(tested_entries "$log")" -ge "$expected" ]
}

# test_case NAME ARCHIVE [BAD]: Test Archive(s) on every entry of the opened
# archive. BAD, named as below the archive, must be the one entry reported
# bad; without it every entry must pass. The plug-in hides its archives from
# the file manager's archive commands, so on the db file itself in a folder
# panel Test Archive(s) does nothing; inside the opened archive it tests.
test_case() {
  local name=$1 dir=$work/$1 bad=${3:-} archive w expected skipped=0 n_bad=0 n_error n_done
  mkdir -p "$dir/archive"
  archive=$dir/archive/$name.db
  cp "$2" "$archive"
  expected=$("$host" --plugin "$plugin" list "$archive" | sed -n 's/^\([0-9]*\) files,.*/\1/p')
  [ -n "$expected" ] || { echo "quarvel-host cannot list $archive"; return 1; }
  [ -z "$bad" ] || n_bad=1
  open_archive "$dir" "$archive" "$dir" || return 1
  x xdotool key ctrl+a
  sleep 0.3
  x xdotool key alt+shift+F9
  wait_for "$expected entries tested" 30 test_done "$dir/operations.log" "$expected" "$dir/shots" || return 1
  # The last entry is logged before its operation ends, and a short one may end before its window shows.
  sleep 1
  wait_for "the test to finish" 15 no_window_named 'Testing' || return 1
  shot "$dir/shots/tested.png"
  n_error=$(grep -c 'Error: Test file integrity' "$dir/operations.log")
  n_done=$(grep -c 'Done: Test file integrity' "$dir/operations.log")
  if [ "$n_error" -ne "$n_bad" ] || [ "$skipped" -ne "$n_bad" ] || [ "$n_done" -ne $((expected - n_bad)) ] ||
    { [ -n "$bad" ] && ! grep -qF "Error: Test file integrity $archive/$bad : Data is bad" "$dir/operations.log"; }; then
    echo "expected ${bad:-no entry} reported bad and every other of the $expected entries passed;" \
      "$skipped error questions answered, the operations log says:"
    grep 'Test file integrity' "$dir/operations.log"
    return 1
  fi
  quit_file_manager "$w" || return 1
  echo "        $((expected - n_bad)) entries passed${bad:+, $bad reported bad}"
}

"$make_fixture" generated "$work/generated.db" || exit 1
"$make_fixture" hostile "$work/hostile/scratch" "$work/hostile.db" || exit 1
"$make_fixture" damaged "$work/damaged.db" || exit 1
passed=0
failed=0
# KIND:NAME:BAD ENTRY:ARCHIVE; NAME is the case's folder below the scratch folder.
for case in "copy:sample::$root/samples/sample.db" "copy:generated::$work/generated.db" \
  "copy:hostile::$work/hostile.db" "test:test-generated::$work/generated.db" \
  "test:test-damaged:data/broken.bin:$work/damaged.db"; do
  IFS=: read -r kind name bad archive <<<"$case"
  start=$(date +%s)
  mkdir -p "$work/$name/shots"
  if [ "$kind" = copy ]; then
    done_what="$name archive copied out by Double Commander"
    run_case "$name" "$archive"
  else
    done_what="${name#test-} archive tested by Double Commander"
    test_case "$name" "$archive" "$bad"
  fi >"$work/$name/case.log" 2>&1
  rc=$?
  out=$(cat "$work/$name/case.log")
  elapsed=$(($(date +%s) - start))
  if [ $rc -eq 0 ]; then
    passed=$((passed + 1))
    echo "ok      $done_what (${elapsed} s)"
    [ -z "$out" ] || printf '%s\n' "$out"
  else
    failed=$((failed + 1))
    shot "$work/$name/shots/failure.png"
    echo "FAILED  $name archive (${elapsed} s)"
    [ -z "$out" ] || printf '%s\n' "$out" | tail -n 30 | sed 's/^/        /'
    echo "        screenshots: $work/$name/shots/  file manager log: $work/$name/doublecmd.log" \
      "operations log: $work/$name/operations.log"
  fi
  if [ -n "$dc_pid" ]; then
    kill "$dc_pid" 2>/dev/null
    wait "$dc_pid" 2>/dev/null
    dc_pid=
  fi
done
echo "doublecmd: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
