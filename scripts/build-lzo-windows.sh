#!/usr/bin/env bash
# Builds LZO as a static library for one Windows target from Debian's lzo2
# source package, once: build/lzo-<arch>/{include,lib} is reused while its
# liblzo2.a exists. The deb-src entry is derived at run time from the
# machine's own Debian apt sources and kept in a private apt state.
# Usage: build-lzo-windows.sh x86_64|i686 [build-dir]
set -euo pipefail

arch=${1:?usage: build-lzo-windows.sh x86_64|i686 [build-dir]}
case "$arch" in
  x86_64 | i686) ;;
  *) echo "unknown architecture: $arch" >&2; exit 2 ;;
esac
# Absolute, and resolved before lib.sh moves to the repository root: apt and
# the compiler below run from other folders.
build=${2:+$(realpath -m -- "$2")}
source "$(dirname "$0")/lib.sh"
build=${build:-$root/build}
prefix=$build/lzo-$arch
if [ -f "$prefix/lib/liblzo2.a" ] && [ -f "$prefix/include/lzo/lzo1x.h" ]; then
  echo "LZO for $arch: cached in $prefix"
  exit 0
fi
host=$arch-w64-mingw32
command -v "$host-gcc-posix" >/dev/null || { echo "$host-gcc-posix missing: run scripts/setup-windows.sh" >&2; exit 1; }

# The source package is fetched and unpacked once for both targets. The lock
# keeps two builds started side by side from fetching it together.
src_root=$build/lzo-source
mkdir -p "$src_root"
exec 9>"$src_root/.lock"
flock 9
if ! compgen -G "$src_root/lzo2-*/src/lzo1x_d1.c" >/dev/null; then
  apt_dir=$src_root/apt
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/archives/partial"
  # deb822 stanzas of Debian's own source file, turned into deb-src; else the
  # one-line "deb" entries of sources.list.
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -E 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >"$apt_dir/sources.list.d/debian-src.sources"
  elif [ -f /etc/apt/sources.list ]; then
    sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' /etc/apt/sources.list \
      >"$apt_dir/sources.list.d/debian-src.list"
  fi
  if [ ! -s "$apt_dir/sources.list.d/"debian-src.* ]; then
    echo "no Debian apt source found to derive a deb-src entry from" >&2
    exit 1
  fi
  # Private lists and caches: the machine's apt configuration stays as it was.
  # Downloads run as the invoking user, since apt's _apt user cannot write here.
  apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
            -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::Archives=$apt_dir/archives"
            -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
            -o "APT::Sandbox::User=$(id -un)" -o "Acquire::IndexTargets::deb::Packages::DefaultEnabled=false")
  apt-get -q "${apt_opts[@]}" update
  (cd "$src_root" && apt-get -q "${apt_opts[@]}" source --download-only lzo2)
  dsc=$(ls "$src_root"/lzo2_*.dsc | head -n1)
  (cd "$src_root" && dpkg-source --no-check -x "$dsc")
  rm -rf "$apt_dir"
fi
src=$(compgen -G "$src_root/lzo2-*/src/lzo1x_d1.c" | head -n1)
src=${src%/src/lzo1x_d1.c}
flock -u 9

# The library's sources compile as they are, without configure (LZO's own
# build scripts for other systems do the same), and that is much faster than
# its configure run with a cross compiler.
work=$build/lzo-$arch-build
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/lib" "$prefix/include"
cc=$host-gcc-posix
printf '%s\n' "$src"/src/*.c \
  | xargs -P "$(job_count 4)" -I{} sh -c 'exec "$0" -O2 -I"$1/include" -I"$1/src" -c "$2" -o "$3/$(basename "$2" .c).o"' \
      "$cc" "$src" {} "$work"
"$host-ar" rcs "$work/liblzo2.a" "$work"/*.o
cp "$work/liblzo2.a" "$prefix/lib/"
cp -r "$src/include/lzo" "$prefix/include/"
echo "LZO for $arch: built into $prefix"
