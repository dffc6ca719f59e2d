#!/usr/bin/env bash
# The fuzzing part of CI: builds the fuzz targets, replays every saved regression input, then
# runs every target for a fixed number of inputs from its seeds (same seed every time).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/fuzz"
runs=${KS_FUZZ_RUNS:-20000}
status=0
"$root/tools/fuzz-build.sh" || status=$?
if [ "$status" -eq 3 ]; then
  exit 0 # skipped, with the reason already printed
elif [ "$status" -ne 0 ]; then
  exit "$status"
fi
source "$root/tools/fuzz-env.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for program in "$build"/tests/fuzz/fuzz_*; do
  target=${program##*/fuzz_}
  fuzz_env "$target"
  regressions="$root/tests/fuzz/regressions/$target"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    "$program" "${fuzz_flags[@]}" -artifact_prefix="$work/" "$regressions"/* >"$work/$target-regressions.log" 2>&1 ||
      { cat "$work/$target-regressions.log"; echo "fuzz: $target fails on a regression input"; exit 1; }
  fi
  mkdir -p "$work/$target"
  start=$(date +%s)
  "$program" "${fuzz_flags[@]}" -runs="$runs" -seed=1 -artifact_prefix="$work/" \
    "$work/$target" "$build/seeds/$target" >"$work/$target.log" 2>&1 ||
    { tail -n 60 "$work/$target.log"; echo "fuzz: $target found a fault (input saved as above)"; exit 1; }
  echo "fuzz: $target ok ($runs inputs, $(($(date +%s) - start)) s)"
done
