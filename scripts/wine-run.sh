#!/usr/bin/env bash
# Runs one Windows program under Wine: wine-run.sh x86_64|i686 PREFIX PROGRAM [ARGS...].
# One Wine prefix per architecture, created on first use; the 32-bit loader is
# an i386 Linux program that runs through qemu-user (scripts/setup-windows.sh).
# The program's exit code is passed on.
set -euo pipefail
arch=${1:?usage: wine-run.sh x86_64|i686 PREFIX PROGRAM [ARGS...]}
prefix=${2:?usage: wine-run.sh x86_64|i686 PREFIX PROGRAM [ARGS...]}
shift 2

export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all}
# Without Mono and Gecko the prefix is made much faster; tests need neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree=;mshtml=}
case "$arch" in
  x86_64) export WINEARCH=win64; loader=/usr/lib/wine/wine64 ;;
  i686)
    export WINEARCH=win32; loader=/usr/lib/wine/wine
    # Wine maps fixed addresses near 2 GiB; qemu must keep the whole 32-bit
    # address space for the guest or those maps collide with its own.
    export QEMU_RESERVED_VA=${QEMU_RESERVED_VA:-0xffff0000}
    ;;
  *) echo "unknown architecture: $arch" >&2; exit 2 ;;
esac
mkdir -p "$(dirname "$prefix")"
exec "$loader" "$@"
