#!/usr/bin/env bash
# Installs what the Linux build and its tests need on Debian 12, as root (or
# through sudo), plus any packages named as arguments. Does nothing for
# packages that are already there.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

install_missing cmake g++ make pkgconf liblzo2-dev googletest libgtest-dev libbenchmark-dev libfuse3-dev fuse3 "$@"
