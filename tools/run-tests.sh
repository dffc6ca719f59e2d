#!/usr/bin/env bash
# Builds the engine, the game, the tests and the fuzz targets with AddressSanitizer and
# UndefinedBehaviorSanitizer in build/test, runs the fuzz targets for a short fixed count
# (KS_SKIP_FUZZ=1 leaves them out), then every test, whose summary closes the output.
# With clang and its libFuzzer runtime the engine is compiled once, with clang, for both the tests
# and the fuzz targets; without them the build uses the default compiler and the fuzz step says
# why it is skipped. The benchmark programs are built (not run) in Release in build/bench, as
# tools/run-bench.sh builds them before it measures (KS_SKIP_BENCH_BUILD=1 leaves them out).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/install-deps.sh"
jobs=${KS_JOBS:-$(nproc)}
build="$root/build/test"
source "$root/tools/fuzz-env.sh"
options=(-DCMAKE_BUILD_TYPE=Debug -DKS_SANITIZE=ON -DKS_TESTS=ON -DKS_BENCH=OFF)
compiler=()
fuzz=0
if probe=$(fuzz_probe); then
  fuzz=1
  compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
  options+=(-DKS_FUZZ=ON)
else
  options+=(-DKS_FUZZ=OFF)
fi
# A build folder configured with the other compiler starts afresh (CMake keeps a folder's compiler).
if [ -f "$build/CMakeCache.txt" ]; then
  cached=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  if { [ "$fuzz" = 1 ] && [ "${cached##*/}" != clang++ ]; } || { [ "$fuzz" = 0 ] && [ "${cached##*/}" = clang++ ]; }; then
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
  fi
fi
cmake -S "$root" -B "$build" -G Ninja "${compiler[@]}" "${options[@]}" >/dev/null
# Each step's wall time is printed, so a CI log shows where its minutes went.
step_start=$SECONDS
cmake --build "$build" -j "$jobs"
echo "run-tests: build took $((SECONDS - step_start)) s"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The readers of outside bytes, fuzzed briefly from the same build.
if [ "${KS_SKIP_FUZZ:-0}" != 1 ]; then
  if [ "$fuzz" = 1 ]; then
    step_start=$SECONDS
    KS_JOBS=$jobs "$root/tools/fuzz-check.sh" "$build"
    echo "run-tests: fuzz targets took $((SECONDS - step_start)) s"
  else
    echo "$probe"
  fi
fi
if [ "${KS_SKIP_BENCH_BUILD:-0}" != 1 ]; then
  step_start=$SECONDS
  KS_BENCH_BUILD_ONLY=1 KS_JOBS=$jobs "$root/tools/run-bench.sh"
  echo "run-tests: benchmark build took $((SECONDS - step_start)) s"
fi
step_start=$SECONDS
status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure "$@" || status=$?
echo "run-tests: tests took $((SECONDS - step_start)) s"
exit "$status"
