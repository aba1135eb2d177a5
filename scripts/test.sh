#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test: the Linux build,
# the plug-in in the real file manager, the same suite under the sanitizers,
# both Windows DLLs under Wine, and the release artifacts built and checked.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bash scripts/setup.sh
CMAKE_BUILD_PARALLEL_LEVEL=$(job_count) CTEST_PARALLEL_LEVEL=$(job_count) cmake --workflow --preset ci
bash scripts/test-doublecmd.sh
bash scripts/test-sanitizers.sh
bash scripts/test-windows.sh
bash scripts/release.sh
bash scripts/test-package.sh
