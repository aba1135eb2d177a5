#!/usr/bin/env bash
# Builds every release artifact into build/dist/, each named with the version:
# the Debian package and the tarball of the Linux install tree (preset
# `package`), and the Windows zip (both DLLs and quarvel-host.exe, built by
# scripts/build-windows.sh in the folders scripts/test-windows.sh uses, so that
# CI builds them once, but without the tests: a release needs no LZO).
# Installs what is missing first.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
build=$root/build
dist=$build/dist

# The Debian package's dependencies are computed with dpkg-shlibdeps, which CPack runs over `file`.
bash scripts/setup.sh file dpkg-dev
bash scripts/setup-windows.sh
rm -rf "$dist"
mkdir -p "$dist"

echo "== Linux packages"
cmake --preset package >/dev/null
cmake --build --preset package -j"$(job_count)"
rm -rf "$build/package/cpack"
cpack --config "$build/package/CPackConfig.cmake" -B "$build/package/cpack" >/dev/null
cp "$build"/package/cpack/*.deb "$build"/package/cpack/*.tar.gz "$dist/"

echo "== Windows zip"
bash scripts/build-windows.sh --release quarvel_plugin quarvel-host
cp "$build"/ci-windows-x64/quarvel-*-windows.zip "$dist/"

echo "== release artifacts in $dist"
ls -l "$dist"
