#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (the
# debug preset) and runs the whole ctest suite under them, the fuzz corpus
# replay included; then builds the thread fault test with ThreadSanitizer (the
# tsan preset) and runs it. Any sanitizer report fails the run.
#
#   QUARVEL_SANITIZE_BUILD_ROOT  where the two build folders go (default build)
#   QUARVEL_JOBS                 parallel compile and test jobs (default nproc)
set -euo pipefail
cd "$(dirname "$0")/.."
root=${QUARVEL_SANITIZE_BUILD_ROOT:-build}
jobs=${QUARVEL_JOBS:-$(nproc)}

bash scripts/setup.sh
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

cmake --preset debug -B "$root/debug" -DQUARVEL_WERROR=ON >/dev/null
cmake --build "$root/debug" -j"$jobs"
ctest --test-dir "$root/debug" -j"$jobs" --output-on-failure

cmake --preset tsan -B "$root/tsan" -DQUARVEL_WERROR=ON >/dev/null
cmake --build "$root/tsan" -j"$jobs" --target quarvel_fault_thread_tests
ctest --test-dir "$root/tsan" -R '^Threads\.' --output-on-failure
