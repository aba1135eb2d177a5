#!/usr/bin/env bash
# Installs what the Linux build and its tests need on Debian 12, as root (or
# through sudo), plus any packages named as arguments. Does nothing for
# packages that are already there.
set -euo pipefail

packages=(cmake g++ make pkgconf liblzo2-dev googletest libgtest-dev libbenchmark-dev libfuse3-dev fuse3 "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
