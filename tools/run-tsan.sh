#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer and runs those that start threads (label "threads").
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/install-deps.sh"
build="$root/build/tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKS_TSAN=ON -DKS_TESTS=ON >/dev/null
cmake --build "$build" -j "${KS_JOBS:-$(nproc)}"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# g++ 12's ThreadSanitizer cannot map its shadow memory under the wide address randomisation of
# newer kernels ("unexpected memory mapping"); run without randomisation where that is allowed.
runner=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  runner=(setarch "$(uname -m)" -R)
fi
"${runner[@]}" ctest --test-dir "$build" -j "${KS_JOBS:-$(nproc)}" -L threads --output-on-failure "$@"
