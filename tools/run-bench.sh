#!/usr/bin/env bash
# Builds the benchmark programs of bench/ in Release and runs them all. Each program ends by
# checking its limits (ratios of ours to the baseline it measures beside it, stated times) and
# exits non-zero on a miss; the script ends with the programs that missed and fails if any did.
# Extra arguments go to every program (e.g. --benchmark_filter=Attribute). With
# KS_BENCH_BUILD_ONLY=1 it builds them and stops (the test command does, so that CI builds them).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/install-deps.sh"
build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKS_TESTS=OFF -DKS_BENCH=ON >/dev/null
mapfile -t programs < <(cmake --build "$build" --target help | grep -oE '^[a-z_]+_bench:' | tr -d ':' | sort -u)
cmake --build "$build" -j "${KS_JOBS:-$(nproc)}" --target "${programs[@]}"
if [ "${KS_BENCH_BUILD_ONLY:-0}" = 1 ]; then
  echo "run-bench: built ${#programs[@]} benchmark programs in $build"
  exit 0
fi
# Programs that start a file system make their "base" folder in the current folder: the build's.
cd "$build"
# The audio programs mix on a loopback device; OpenAL Soft would still probe the sound drivers.
export ALSOFT_DRIVERS=null
missed=()
for program in "${programs[@]}"; do
  path=$(find "$build/bench" -type f -name "$program" -perm -u+x | head -n 1)
  echo "== $program"
  status=0
  "$path" "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "== $program ended with status $status"
    missed+=("$program")
  fi
done
echo
if [ "${#missed[@]}" -eq 0 ]; then
  echo "== every program met its limits (${#programs[@]} programs)"
else
  echo "== missed: ${missed[*]} (${#missed[@]} of ${#programs[@]} programs)"
  exit 1
fi
