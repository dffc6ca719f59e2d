#!/usr/bin/env bash
# Builds the benchmark programs of bench/ in Release and runs them all; the programs that measure
# ours against a baseline end with their ratios and the ratio each path must stay under.
# Extra arguments go to every program (e.g. --benchmark_filter=Attribute).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/install-deps.sh"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_TESTS=OFF -DKS_BENCH=ON >/dev/null
mapfile -t programs < <(cmake --build "$build" --target help | grep -oE '^[a-z_]+_bench:' | tr -d ':' | sort -u)
cmake --build "$build" -j "${KS_JOBS:-$(nproc)}" --target "${programs[@]}"
# Programs that start a file system make their "base" folder in the current folder: the build's.
cd "$build"
for program in "${programs[@]}"; do
  path=$(find "$build/bench" -type f -name "$program" -perm -u+x | head -n 1)
  echo "== $program"
  "$path" "$@" || echo "== $program ended with status $?"
done
