#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (ASan, UBSan, libFuzzer) in build/fuzz, and
# their seed corpus in build/fuzz/seeds. Without clang or libFuzzer it says so and exits 3.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/fuzz"
jobs=${KS_JOBS:-$(nproc)}

if ! command -v clang++ >/dev/null || ! command -v python3 >/dev/null; then
  echo "fuzz targets skipped: clang++ or python3 is not installed"
  exit 3
fi
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" 2>/dev/null; then
  echo "fuzz targets skipped: clang++ has no libFuzzer runtime (package libclang-rt-dev)"
  exit 3
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKS_FUZZ=ON -DKS_TESTS=OFF -DKS_SANITIZE=OFF -DKS_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_targets
rm -rf "$build/seeds"
python3 "$root/tools/make-fuzz-seeds.py" "$build/seeds"
