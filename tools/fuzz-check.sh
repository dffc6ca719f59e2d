#!/usr/bin/env bash
# The fuzzing part of CI: replays every saved regression input of the fuzz targets, then runs
# every target for a fixed number of inputs from its seeds (same seed every time), each run
# bounded by KS_FUZZ_SECONDS so that a slow reader cannot stretch CI. Targets run side by side,
# KS_JOBS at a time.
# tools/fuzz-check.sh <build folder> runs the targets already built there (tools/run-tests.sh
# passes its test build, configured with KS_FUZZ) and writes their seeds into it; without an
# argument it builds them first in build/fuzz (tools/fuzz-build.sh), skipping with a message
# when clang or libFuzzer is missing.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export KS_FUZZ_RUNS=${KS_FUZZ_RUNS:-10000}
export KS_FUZZ_SECONDS=${KS_FUZZ_SECONDS:-10}
jobs=${KS_JOBS:-$(nproc)}
if [ $# -gt 0 ]; then
  build=$(cd "$1" && pwd)
  if ! compgen -G "$build/tests/fuzz/fuzz_*" >/dev/null; then
    echo "fuzz: no fuzz targets in $build (configure it with -DKS_FUZZ=ON and build it)"
    exit 1
  fi
  rm -rf "$build/seeds"
  python3 "$root/tools/make-fuzz-seeds.py" "$build/seeds"
else
  build="$root/build/fuzz"
  status=0
  "$root/tools/fuzz-build.sh" || status=$?
  if [ "$status" -eq 3 ]; then
    exit 0 # skipped, with the reason already printed
  elif [ "$status" -ne 0 ]; then
    exit "$status"
  fi
fi
fuzz_build=$build

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export root build work fuzz_build

# One target: its regression inputs, then its fixed run. Prints one line; exits non-zero on a fault.
check_target() {
  set -euo pipefail
  local program=$1 target=${1##*/fuzz_}
  source "$root/tools/fuzz-env.sh"
  fuzz_env "$target"
  local regressions="$root/tests/fuzz/regressions/$target"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    "$program" "${fuzz_flags[@]}" -artifact_prefix="$work/$target-" "$regressions"/* >"$work/$target-regressions.log" 2>&1 ||
      { cat "$work/$target-regressions.log"; echo "fuzz: $target fails on a regression input"; return 1; }
  fi
  mkdir -p "$work/$target"
  local start runs=$((KS_FUZZ_RUNS / fuzz_run_divisor))
  start=$(date +%s)
  "$program" "${fuzz_flags[@]}" -runs="$runs" -max_total_time="$KS_FUZZ_SECONDS" -seed=1 -artifact_prefix="$work/$target-" \
    "$work/$target" "$build/seeds/$target" >"$work/$target.log" 2>&1 ||
    { tail -n 60 "$work/$target.log"; echo "fuzz: $target found a fault (input saved as above)"; return 1; }
  local done_runs
  done_runs=$(grep -o 'Done [0-9]* runs' "$work/$target.log" | grep -o '[0-9]*' || echo "$runs")
  echo "fuzz: $target ok ($done_runs of $runs inputs, $(($(date +%s) - start)) s)"
}
export -f check_target

printf '%s\n' "$build"/tests/fuzz/fuzz_* | xargs -P "$jobs" -I{} bash -c 'check_target "$1"' _ {}
