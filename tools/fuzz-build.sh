#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (ASan, UBSan, libFuzzer) in build/fuzz, and
# their seed corpus in build/fuzz/seeds, optimised for fuzzing locally (tools/run-fuzz.sh; CI runs
# the targets of its test build instead). Without clang or libFuzzer it says so and exits 3.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/fuzz"
jobs=${KS_JOBS:-$(nproc)}

source "$root/tools/fuzz-env.sh"
fuzz_probe || exit 3

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKS_FUZZ=ON -DKS_TESTS=OFF -DKS_SANITIZE=OFF -DKS_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_targets
rm -rf "$build/seeds"
python3 "$root/tools/make-fuzz-seeds.py" "$build/seeds"
