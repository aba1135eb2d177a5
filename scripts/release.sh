#!/usr/bin/env bash
# Builds every release artifact into build/dist/, each named with the version:
# the Debian package and the tarball of the Linux install tree (preset
# `package`), and the Windows zip (both DLLs and quarvel-host.exe, from the
# presets scripts/test-windows.sh builds, so that CI builds them once).
# Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build
dist=$build/dist
jobs=${QUARVEL_JOBS:-$(nproc)}

# The Debian package's dependencies are computed with dpkg-shlibdeps, which CPack runs over `file`.
bash scripts/setup.sh file dpkg-dev
bash scripts/setup-windows.sh
rm -rf "$dist"
mkdir -p "$dist"

echo "== Linux packages"
cmake --preset package >/dev/null
cmake --build --preset package -j"$jobs"
rm -rf "$build/package/cpack"
cpack --config "$build/package/CPackConfig.cmake" -B "$build/package/cpack" >/dev/null
cp "$build"/package/cpack/*.deb "$build"/package/cpack/*.tar.gz "$dist/"

echo "== Windows zip"
for arch in x86_64 i686; do
  bash scripts/build-lzo-windows.sh "$arch" "$build"
done
for preset in ci-windows-x86 ci-windows-x64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs" --target quarvel_plugin quarvel-host
done
cmake -S . -B "$build/ci-windows-x64" -DQUARVEL_COMPANION_PLUGIN="$build/ci-windows-x86/plugin/quarvel.wcx" >/dev/null
cmake --build "$build/ci-windows-x64" --target release_zip
cp "$build"/ci-windows-x64/quarvel-*-windows.zip "$dist/"

echo "== release artifacts in $dist"
ls -l "$dist"
