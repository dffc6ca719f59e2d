#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer and runs those that start threads (label "threads").
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/install-deps.sh"
build="$root/build/tsan"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKS_TSAN=ON -DKS_TESTS=ON >/dev/null
cmake --build "$build" -j "${KS_JOBS:-$(nproc)}"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$build" -j "${KS_JOBS:-$(nproc)}" -L threads --output-on-failure "$@"
