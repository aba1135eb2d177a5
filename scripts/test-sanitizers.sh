#!/usr/bin/env bash
# The whole ctest suite, fuzz corpus replay included, under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the thread fault test under ThreadSanitizer:
# the ci-debug and ci-tsan workflow presets. Any sanitizer report fails the run.
#
#   QUARVEL_JOBS  parallel compile and test jobs (default nproc)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bash scripts/setup.sh
jobs=$(job_count)
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs CTEST_PARALLEL_LEVEL=$jobs
cmake --workflow --preset ci-debug
cmake --workflow --preset ci-tsan
