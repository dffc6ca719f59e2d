#!/usr/bin/env bash
# Checks the naming rule of CONTRIBUTING.md with clang-tidy (readability-identifier-naming, as
# .clang-tidy configures it) over every source and test in the compile database of build/test
# (tools/run-tests.sh makes it). Extra arguments go to run-clang-tidy, e.g. -fix.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/test"
if [ ! -f "$build/compile_commands.json" ]; then
  echo "no $build/compile_commands.json: run tools/run-tests.sh first" >&2
  exit 1
fi
out=$(run-clang-tidy -p "$build" -j "${KS_JOBS:-$(nproc)}" -quiet "$@" "$root/(engine|game|platform|ui|tests)/" 2>&1 |
      sed -r 's/\x1b\[[0-9;]*m//g' | grep -E "warning:|error:" | grep -v "clang-diagnostic" | sort -u || true)
if [ -n "$out" ]; then
  echo "$out"
  exit 1
fi
echo "naming: clean"
