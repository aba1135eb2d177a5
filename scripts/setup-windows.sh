#!/usr/bin/env bash
# Installs what the Windows cross builds and their Wine test runs need on
# Debian 12, as root (or through sudo), and lets the kernel run 32-bit x86
# programs (32-bit Wine) through qemu-user. Does nothing that is already done.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  apt_update_once
fi

install_missing cmake make g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64-x86-64 \
  binutils-mingw-w64-i686 googletest dpkg-dev qemu-user-static
# Wine is tested with the libraries it recommends; everything else is installed bare.
install_missing --with-recommends wine wine64 wine32:i386

# 32-bit Wine is an i386 Linux program; this kernel runs it only through qemu.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  as_root mount -t binfmt_misc binfmt_misc "$binfmt"
fi
if [ ! -e "$binfmt/qemu-i386" ]; then
  printf '%s\n' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
    | as_root tee "$binfmt/register" >/dev/null
fi
