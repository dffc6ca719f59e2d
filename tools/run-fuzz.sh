#!/usr/bin/env bash
# tools/run-fuzz.sh <target> [seconds] [libFuzzer options...]: fuzzes one target (an hour by
# default), keeping what it learns in build/fuzz/corpus/<target> and faults in build/fuzz/findings.
# KS_FUZZ_NO_BUILD=1 uses the targets as built (for several runs started at once).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=${1:?usage: tools/run-fuzz.sh <target> [seconds] [libFuzzer options...]}
seconds=${2:-3600}
shift $(($# < 2 ? $# : 2))
[ "${KS_FUZZ_NO_BUILD:-0}" = 1 ] || "$root/tools/fuzz-build.sh" >/dev/null
build="$root/build/fuzz"
source "$root/tools/fuzz-env.sh"
fuzz_env "$target"
mkdir -p "$build/corpus/$target" "$build/findings"
regressions=()
[ -d "$root/tests/fuzz/regressions/$target" ] && regressions=("$root/tests/fuzz/regressions/$target")
exec "$build/tests/fuzz/fuzz_$target" "${fuzz_flags[@]}" -max_total_time="$seconds" \
  -artifact_prefix="$build/findings/$target-" "$@" "$build/corpus/$target" "$build/seeds/$target" "${regressions[@]}"
