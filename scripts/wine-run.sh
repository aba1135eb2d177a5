#!/usr/bin/env bash
# Runs one Windows program under Wine: wine-run.sh x86_64|i686 PREFIX PROGRAM [ARGS...].
# Both architectures use a 64-bit prefix, one per architecture: a 32-bit
# program then runs as on 64-bit Windows (WOW64), in 32-bit Wine. The 32-bit
# Wine loader is an i386 Linux program that runs through qemu-user (see
# scripts/setup-windows.sh), and every process it starts costs a minute or
# more there; a prefix of its own (WINEARCH=win32) would start a dozen such
# processes to set itself up, the 64-bit one only one. The program's exit
# code is passed on.
set -euo pipefail
arch=${1:?usage: wine-run.sh x86_64|i686 PREFIX PROGRAM [ARGS...]}
prefix=${2:?usage: wine-run.sh x86_64|i686 PREFIX PROGRAM [ARGS...]}
shift 2

export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
# Without Mono and Gecko the prefix is made much faster; tests need neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=}
# Wine maps fixed addresses near 2 GiB in its 32-bit processes; qemu must keep
# the whole 32-bit address space for the guest or those maps collide with its own.
export QEMU_RESERVED_VA=${QEMU_RESERVED_VA:-0xffff0000}
case "$arch" in
  x86_64) loader=/usr/lib/wine/wine64 ;;
  i686) loader=/usr/lib/wine/wine ;;
  *) echo "unknown architecture: $arch" >&2; exit 2 ;;
esac
mkdir -p "$(dirname "$prefix")"
exec "$loader" "$@"
