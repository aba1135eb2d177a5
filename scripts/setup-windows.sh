#!/usr/bin/env bash
# Installs what the Windows cross builds and their Wine test runs need on
# Debian 12, as root (or through sudo), and lets the kernel run 32-bit x86
# programs (32-bit Wine) through qemu-user. Does nothing that is already done.
set -euo pipefail

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo_cmd[@]}" dpkg --add-architecture i386
  need_update=1
fi

packages=(cmake make g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64
          binutils-mingw-w64-i686 googletest dpkg-dev wine wine64 wine32:i386
          qemu-user-static)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  "${sudo_cmd[@]}" apt-get update -q
  need_update=0
  # Wine is tested with the libraries it recommends; everything else is installed bare.
  wine_missing=()
  bare_missing=()
  for p in "${missing[@]}"; do
    case "$p" in wine*) wine_missing+=("$p") ;; *) bare_missing+=("$p") ;; esac
  done
  if ((${#bare_missing[@]})); then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${bare_missing[@]}"
  fi
  if ((${#wine_missing[@]})); then
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q "${wine_missing[@]}"
  fi
elif [ "${need_update:-0}" = 1 ]; then
  "${sudo_cmd[@]}" apt-get update -q
fi

# 32-bit Wine is an i386 Linux program; this kernel runs it only through qemu.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  "${sudo_cmd[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
fi
if [ ! -e "$binfmt/qemu-i386" ]; then
  printf '%s\n' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
    | "${sudo_cmd[@]}" tee "$binfmt/register" >/dev/null
fi
