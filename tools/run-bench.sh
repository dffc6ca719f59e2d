#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them all; each program ends with its ratios
# (ours against the baseline it measures beside it) and the ratio each must stay under.
# Extra arguments go to every program (e.g. --benchmark_filter=Attribute).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/install-deps.sh"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_TESTS=OFF -DKS_BENCH=ON >/dev/null
cmake --build "$build" -j "${KS_JOBS:-$(nproc)}" --target script_bench loader_bench filesystem_bench
for program in script_bench loader_bench filesystem_bench; do
  echo "== $program"
  "$build/bench/$program" "$@"
done
