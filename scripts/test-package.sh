#!/usr/bin/env bash
# Checks the release artifacts that scripts/release.sh put into build/dist/:
# the Debian package (fields, file list, lintian, and its quarvel-host and
# quarvel-mount run from a scratch root with no option), the tarball (the same tree, run from
# wherever it is unpacked) and the Windows zip (contents, Windows line ends).
# The reference listing and extraction come from the `ci` build of the same
# sources. With CI=true and as root (a throwaway machine) the package is also
# installed with dpkg and removed again, and nothing of it may be left.
set -uo pipefail
source "$(dirname "$0")/lib.sh"
dist=$root/build/dist
reference=${QUARVEL_REFERENCE_BUILD:-$root/build/ci}
sample=$root/samples/sample.db

bash scripts/setup.sh lintian dpkg-dev file unzip >/dev/null || exit 1
version=$(sed -n 's/^project(quarvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$dist/quarvel_${version}_amd64.deb
tarball=$dist/quarvel-${version}-linux-x86_64.tar.gz
zip=$dist/quarvel-${version}-windows.zip
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quarvel-package.XXXXXX")
keep_scratch=0
trap '[ "$keep_scratch" = 1 ] || rm -rf "$scratch"' EXIT
passed=0
failed=0
# check NAME COMMAND...: one line per check; the command's output only on failure.
check() {
  local name=$1 out
  shift
  if out=$("$@" 2>&1); then
    passed=$((passed + 1))
    echo "ok      $name"
  else
    failed=$((failed + 1))
    keep_scratch=1
    echo "FAILED  $name"
    [ -z "$out" ] || printf '%s\n' "$out" | tail -n 40 | sed 's/^/        /'
  fi
}

for f in "$deb" "$tarball" "$zip"; do
  [ -f "$f" ] || { echo "missing $f: run scripts/release.sh first" >&2; echo "package: 0 passed, 1 failed"; exit 1; }
done
ref_host=("$reference/tools/quarvel-host" --plugin "$reference/plugin/quarvel.wcx")
"${ref_host[@]}" list "$sample" >"$scratch/reference-list.txt" || exit 1
"${ref_host[@]}" extract "$sample" -C "$scratch/reference-tree" >/dev/null 2>&1 || exit 1

# Files of an installed tree below PREFIX, sorted; folders left out.
expected_files() {
  local p=$1
  printf '%s\n' "$p/bin/quarvel-host" "$p/bin/quarvel-mount" "$p/lib/$multiarch/quarvel/quarvel.wcx" \
    "$p/share/man/man1/quarvel-host.1.gz" "$p/share/man/man1/quarvel-mount.1.gz" \
    "$p/share/bash-completion/completions/quarvel-host" "$p/share/bash-completion/completions/quarvel-mount" \
    "$p/share/doc/quarvel/LICENSE" "$p/share/doc/quarvel/README.md" \
    "$p/share/doc/quarvel/changelog.gz" "$p/share/doc/quarvel/copyright" | sort
}
files_below() { (cd "$1" && find . -type f -o -type l | sed 's|^\./||' | sort); }

# The unpacked host lists and extracts the sample as the build tree's host does.
host_matches_reference() {
  local host=$1 out=$2
  "$host" list "$sample" >"$out-list.txt" &&
    diff -u "$scratch/reference-list.txt" "$out-list.txt" &&
    "$host" extract "$sample" -C "$out-tree" >/dev/null &&
    diff -r "$scratch/reference-tree" "$out-tree"
}
# The unpacked mount tool shows the sample as the reference extraction wrote it.
mount_matches_reference() {
  local tool=$1 point=$2 rc=0
  mkdir -p "$point"
  "$tool" "$sample" "$point" || return 1
  diff -r "$scratch/reference-tree" "$point" || rc=1
  fusermount3 -u "$point" || rc=1
  return $rc
}
can_mount() { [ -c /dev/fuse ] && [ -r /dev/fuse ] && [ -w /dev/fuse ] && command -v fusermount3 >/dev/null; }
no_build_paths() {
  local f
  for f in "$@"; do
    if grep -q -a -F "$root/build" "$f"; then echo "$f names the build tree"; return 1; fi
  done
}
deb_field_is() { [ "$(dpkg-deb -f "$deb" "$1")" = "$2" ] || { echo "$1: $(dpkg-deb -f "$deb" "$1")"; return 1; }; }
# Depends names the C and C++ runtimes and the FUSE library the programs need,
# computed from the binaries; nothing for LZO, which they do not use (they
# decode with their own decoder).
depends_computed() {
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  [[ $depends == *"libc6 (>="* && $depends == *"libstdc++6"* && $depends == *"libfuse3-"* && $depends != *lzo* ]]
}
plugin_needs_only_libc() {
  local needed
  needed=$(readelf --dynamic "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
  echo "needed: $needed"
  [ "$needed" = "ld-linux-x86-64.so.2 libc.so.6 " ] || [ "$needed" = "libc.so.6 " ]
}
run_lintian() {
  local rc=0
  lintian --fail-on error --pedantic "$deb" >"$scratch/lintian.raw" 2>&1 || rc=$?
  grep -v '^running with root privileges' "$scratch/lintian.raw" >"$scratch/lintian.txt"
  cat "$scratch/lintian.txt"
  return $rc
}

echo "== $(basename "$deb") ($(stat -c %s "$deb") bytes)"
deb_fields() {
  deb_field_is Package quarvel && deb_field_is Version "$version" && deb_field_is Architecture amd64 &&
    deb_field_is Section utils
}
check "Package, Version, Architecture, Section" deb_fields
check "Depends computed from the binaries" depends_computed
debroot=$scratch/deb-root
dpkg-deb -x "$deb" "$debroot"
check "file list" diff -u <(expected_files usr) <(files_below "$debroot")
check "plug-in needs only the C library" plugin_needs_only_libc "$debroot/usr/lib/$multiarch/quarvel/quarvel.wcx"
check "no path of the build tree in the binaries" \
  no_build_paths "$debroot/usr/bin/quarvel-host" "$debroot/usr/bin/quarvel-mount" \
  "$debroot/usr/lib/$multiarch/quarvel/quarvel.wcx"
check "unpacked quarvel-host lists and extracts the sample with no option" \
  host_matches_reference "$debroot/usr/bin/quarvel-host" "$scratch/deb"
if can_mount; then
  check "unpacked quarvel-mount shows the sample as extracted" \
    mount_matches_reference "$debroot/usr/bin/quarvel-mount" "$scratch/deb-mount"
else
  echo "skipped: quarvel-mount's mount (no usable /dev/fuse or fusermount3 here)"
fi
mkdir -p "$scratch/links"
ln -s "$debroot/usr/bin/quarvel-host" "$scratch/links/quarvel-host"
check "started through a symbolic link, it finds its plug-in" \
  host_matches_reference "$scratch/links/quarvel-host" "$scratch/link"
changelog_names_version() {
  local top
  top=$(gzip -dc "$debroot/usr/share/doc/quarvel/changelog.gz" | head -n 1)
  echo "$top"
  [[ $top == "quarvel ($version) "* ]]
}
check "its changelog's latest entry is this version" changelog_names_version
check "lintian finds no error" run_lintian
sed 's/^/        /' "$scratch/lintian.txt"

echo "== $(basename "$tarball") ($(stat -c %s "$tarball") bytes)"
tarroot=$scratch/tar-root
mkdir -p "$tarroot"
tar -xzf "$tarball" -C "$tarroot"
top=$tarroot/quarvel-${version}-linux-x86_64
check "one top folder with the installed tree" diff -u <(expected_files "quarvel-${version}-linux-x86_64") <(files_below "$tarroot")
check "unpacked quarvel-host lists and extracts the sample with no option" \
  host_matches_reference "$top/bin/quarvel-host" "$scratch/tar"

echo "== $(basename "$zip") ($(stat -c %s "$zip") bytes)"
ziproot=$scratch/zip-root
mkdir -p "$ziproot"
unzip -q "$zip" -d "$ziproot"
check "contents" diff -u <(printf '%s\n' LICENSE.txt README.txt pluginst.inf quarvel-host.exe quarvel.wcx quarvel.wcx64) \
  <(files_below "$ziproot")
crlf_only() { ! grep -n -v $'\r$' "$1"; }
check "pluginst.inf has Windows line ends" crlf_only "$ziproot/pluginst.inf"
check "README.txt has Windows line ends" crlf_only "$ziproot/README.txt"
inf_has_lines() {
  local line
  for line in type=wcx file=quarvel.wcx defaultextension=db defaultdir=quarvel; do
    grep -qx "$line"$'\r' "$ziproot/pluginst.inf" || { echo "no line $line"; return 1; }
  done
}
check "pluginst.inf names the plug-in, extension and default folder" inf_has_lines
file_says() { file -b "$1" | tee /dev/stderr | grep -q "$2"; }
check "quarvel.wcx64 is a 64-bit DLL" file_says "$ziproot/quarvel.wcx64" "PE32+ executable (DLL).*x86-64"
check "quarvel.wcx is a 32-bit DLL" file_says "$ziproot/quarvel.wcx" "PE32 executable (DLL).*Intel 80386"
check "quarvel-host.exe is a 64-bit console program" file_says "$ziproot/quarvel-host.exe" "PE32+ executable (console) x86-64"

# Installing for real changes the machine: only on a throwaway one.
if [ "${CI:-}" = true ] && [ "$(id -u)" -eq 0 ]; then
  echo "== dpkg -i / dpkg -r"
  if dpkg-query -W -f='${db:Status-Status}' quarvel 2>/dev/null | grep -q installed; then
    echo "skipped: a quarvel package is already installed here"
  else
    installed_files() { dpkg -L quarvel | while read -r f; do [ -d "$f" ] || echo "$f"; done; }
    check "dpkg -i installs it" dpkg -i "$deb"
    dpkg -L quarvel >/dev/null 2>&1 && installed_files >"$scratch/installed.txt"
    installed_host_works() {
      [ "$(command -v quarvel-host)" = /usr/bin/quarvel-host ] && host_matches_reference quarvel-host "$scratch/installed"
    }
    check "installed quarvel-host on PATH lists and extracts the sample" installed_host_works
    check "dpkg -r removes it" dpkg -r quarvel
    left_behind() {
      local f
      [ -s "$scratch/installed.txt" ] || { echo "no file list was recorded"; return 1; }
      while read -r f; do [ ! -e "$f" ] || echo "left: $f"; done <"$scratch/installed.txt" | grep . && return 1
      [ ! -e "/usr/lib/$multiarch/quarvel" ] || { echo "left: /usr/lib/$multiarch/quarvel"; return 1; }
      [ ! -e /usr/share/doc/quarvel ] || { echo "left: /usr/share/doc/quarvel"; return 1; }
      dpkg-query -W -f='${db:Status-Status}\n' quarvel 2>/dev/null | grep -qx installed && return 1
      return 0
    }
    check "nothing of it is left" left_behind
  fi
else
  echo "skipped: dpkg -i / dpkg -r (only as root with CI=true, on a throwaway machine)"
fi

[ "$keep_scratch" = 1 ] && echo "scratch files kept in $scratch"
echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
