#!/usr/bin/env bash
# Builds the engine, the game and the tests with AddressSanitizer and UndefinedBehaviorSanitizer
# (the benchmark programs are built too, so they keep compiling; tools/run-bench.sh runs them in
# Release), runs the fuzz targets for
# a short fixed count (KS_SKIP_FUZZ=1 leaves them out), then every test, whose summary closes the
# output.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/install-deps.sh"
jobs=${KS_JOBS:-$(nproc)}
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKS_SANITIZE=ON -DKS_TESTS=ON -DKS_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The readers of outside bytes, fuzzed briefly (skipped with a message when clang is missing).
if [ "${KS_SKIP_FUZZ:-0}" != 1 ]; then
  KS_JOBS=$jobs "$root/tools/fuzz-check.sh"
fi
ctest --test-dir "$build" -j "$jobs" --output-on-failure "$@"

