#!/usr/bin/env bash
# The whole ctest suite, fuzz corpus replay included, under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the thread fault test under ThreadSanitizer:
# the ci-debug and ci-tsan workflow presets. Any sanitizer report fails the run.
#
#   QUARVEL_JOBS  parallel compile and test jobs (default nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CMAKE_BUILD_PARALLEL_LEVEL=${QUARVEL_JOBS:-$(nproc)} CTEST_PARALLEL_LEVEL=${QUARVEL_JOBS:-$(nproc)}
cmake --workflow --preset ci-debug
cmake --workflow --preset ci-tsan
